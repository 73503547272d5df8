import type { MenuItem } from "./contextMenuStore";

export const SUMMARY_COPIED = "Usage summary copied.";
export const SUMMARY_COPY_FAILED = "Could not access the clipboard. Try again.";

export interface UsageMenuInput {
  name: string;
  loading: boolean;
  hasNumbers: boolean;
  showDetails(): void;
  refresh(): void;
  copySummary(): void;
}

/** The items of an indicator's context menu. */
export function usageMenuItems(input: UsageMenuInput): MenuItem[] {
  return [
    { label: `Show ${input.name} usage details`, onSelect: input.showDetails },
    { label: `Refresh ${input.name} usage`, disabled: input.loading, onSelect: input.refresh },
    { type: "separator" },
    { label: "Copy usage summary", disabled: !input.hasNumbers, onSelect: input.copySummary },
  ];
}
