/** Key hints shown as text; the keys themselves are handled by the views. */
export const TERMINAL_KEY_HINT = "Ctrl+`";
export const SETTINGS_KEY_HINT = "Ctrl+,";
