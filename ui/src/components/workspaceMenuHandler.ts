import { ACTIONS } from "../actions/actions";
import { actionOf } from "../actions/registry";
import { PROVIDERS } from "../rules/providers";
import type { ProviderName } from "../rules/providers";
import { SESSION_MODES } from "../storage/preferences";
import type { SessionMode } from "../storage/preferences";
import { sessionToMarkdown } from "../storage/sessions";
import type { Session } from "../storage/sessions";
import { copyText } from "./copyText";
import { actionItem, checkItem, openContextMenu } from "./contextMenuStore";
import type { MenuAction, MenuItem } from "./contextMenuStore";

export interface NewSessionOptions {
  provider?: ProviderName;
  draft?: string;
}

/** What the workspace hands its context menu besides its registered commands: the sessions with their edits. */
export interface WorkspaceOperations {
  sessions: readonly Session[];
  session: Session;
  draft: string;
  /** A new session with a provider or a draft. */
  newSession(options: NewSessionOptions): void;
  openSession(id: string): void;
  renameSession(session: Session): void;
  deleteSession(session: Session): void;
  duplicateSession(session: Session): void;
  setProvider(sessionId: string, provider: ProviderName): void;
  setMode(sessionId: string, mode: SessionMode): void;
  setDraft(text: string): void;
  setInstructions(text: string): void;
  refreshUsage(provider: ProviderName): void;
  useMessage(text: string, asNewSession: boolean): void;
  notice(text: string): void;
}

const SEPARATOR: MenuItem = { type: "separator" };
const COPY_FAILED = "Could not access the clipboard. Try the keyboard copy shortcut.";
const CUT_FAILED = "Could not access the clipboard. Use Ctrl+X to cut.";
const PASTE_FAILED = "Could not read the clipboard. Use Ctrl+V to paste.";
const PASTE_UNAVAILABLE = "Clipboard access is unavailable. Use Ctrl+V to paste.";
export const TEXT_CHANGED = "Text changed before the clipboard action completed. Try again.";
const NOT_EDITABLE = new Set(["button", "checkbox", "radio", "submit", "range", "color", "file"]);

type Field = HTMLInputElement | HTMLTextAreaElement;

function copyItem(ops: WorkspaceOperations, label: string, itemLabel: string, text: () => string, extra: Partial<MenuAction> = {}): MenuItem {
  return {
    label: itemLabel,
    ...extra,
    onSelect: () => {
      copyText(text()).then(
        () => ops.notice(`${label} copied.`),
        () => ops.notice(COPY_FAILED),
      );
    },
  };
}

function panelItems(): MenuItem[] {
  return [
    checkItem(actionOf("toggleSidebar")),
    checkItem(actionOf("toggleContext")),
    checkItem(actionOf("toggleTerminal")),
    actionItem(actionOf("resetLayout")),
  ];
}

function sessionItems(ops: WorkspaceOperations, session: Session): MenuItem[] {
  return [
    { label: "Open session", onSelect: () => ops.openSession(session.id) },
    { label: "Rename session…", onSelect: () => ops.renameSession(session) },
    { label: "Duplicate session", onSelect: () => ops.duplicateSession(session) },
    SEPARATOR,
    copyItem(ops, "Session name", "Copy session name", () => session.title),
    copyItem(ops, "Session", "Copy session as Markdown", () => sessionToMarkdown(session)),
    SEPARATOR,
    actionItem(actionOf("newSession")),
    SEPARATOR,
    { label: "Delete session…", danger: true, onSelect: () => ops.deleteSession(session) },
  ];
}

function composerItems(ops: WorkspaceOperations): MenuItem[] {
  const session = ops.session;
  return [
    actionItem(actionOf("focusComposer")),
    copyItem(ops, "Draft", "Copy draft", () => ops.draft, { disabled: ops.draft === "" }),
    SEPARATOR,
    ...PROVIDERS.map(
      (p): MenuItem => ({ label: `Use ${p}`, checked: session.provider === p, onSelect: () => ops.setProvider(session.id, p) }),
    ),
    SEPARATOR,
    ...SESSION_MODES.map(
      (m): MenuItem => ({ label: `${m} mode`, checked: session.mode === m, onSelect: () => ops.setMode(session.id, m) }),
    ),
    SEPARATOR,
    actionItem(actionOf("showInstructions")),
  ];
}

function providerItems(ops: WorkspaceOperations, p: ProviderName): MenuItem[] {
  return [
    {
      label: `Use ${p} in this session`,
      checked: ops.session.provider === p,
      onSelect: () => {
        ops.setProvider(ops.session.id, p);
        actionOf("focusComposer").run();
      },
    },
    { label: `New session with ${p}`, onSelect: () => ops.newSession({ provider: p }) },
    SEPARATOR,
    { label: `Refresh ${p} usage`, onSelect: () => ops.refreshUsage(p) },
  ];
}

function contextItems(ops: WorkspaceOperations): MenuItem[] {
  const instructions = ops.session.instructions;
  const toggleContext = actionOf("toggleContext");
  return [
    actionItem(actionOf("showInstructions")),
    copyItem(ops, "Instructions", "Copy instructions", () => instructions, { disabled: instructions === "" }),
    actionItem(actionOf("showChanges")),
    SEPARATOR,
    actionItem(toggleContext, toggleContext.hide),
  ];
}

function terminalItems(): MenuItem[] {
  const toggleTerminal = actionOf("toggleTerminal");
  return [actionItem(actionOf("focusComposer")), actionItem(toggleTerminal, toggleTerminal.hide)];
}

function footerItems(): MenuItem[] {
  return [actionItem(actionOf("refreshUsage")), SEPARATOR, ...panelItems()];
}

function generalItems(): MenuItem[] {
  return [
    actionItem(actionOf("newSession")),
    actionItem(actionOf("focusComposer")),
    SEPARATOR,
    actionItem(actionOf("showAgents")),
    actionItem(actionOf("showChanges")),
    actionItem(actionOf("showInstructions"), ACTIONS.showInstructions.labels.general),
    actionItem(actionOf("settings")),
    SEPARATOR,
    ...panelItems(),
    SEPARATOR,
    actionItem(actionOf("refreshUsage")),
  ];
}

function taskItems(ops: WorkspaceOperations, text: string): MenuItem[] {
  return [
    copyItem(ops, "Message", "Copy message", () => text),
    { label: "Use as a new task", onSelect: () => ops.useMessage(text, false) },
    { label: "New session from message", onSelect: () => ops.useMessage(text, true) },
  ];
}

function isEditable(target: Element): boolean {
  if (target instanceof HTMLInputElement) return !NOT_EDITABLE.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/** Cut, Copy, Paste and Select all over the field's text and selection as they are now. */
export function textEditingItems(ops: WorkspaceOperations, field: Field, setText: (text: string) => void): MenuItem[] {
  const value = field.value;
  const start = field.selectionStart ?? value.length;
  const end = field.selectionEnd ?? start;
  const selected = value.slice(start, end);
  const locked = field.readOnly || field.disabled;

  const replace = (inserted: string) => {
    if (!field.isConnected || field.value !== value) {
      ops.notice(TEXT_CHANGED);
      return;
    }
    setText(value.slice(0, start) + inserted + value.slice(end));
    field.focus();
    const caret = start + inserted.length;
    requestAnimationFrame(() => field.setSelectionRange(caret, caret));
  };

  return [
    {
      label: "Cut",
      shortcut: "Ctrl+X",
      disabled: locked || selected === "",
      onSelect: () => {
        copyText(selected).then(
          () => replace(""),
          () => ops.notice(CUT_FAILED),
        );
      },
    },
    copyItem(ops, "Selection", "Copy", () => selected, { shortcut: "Ctrl+C", disabled: selected === "" }),
    {
      label: "Paste",
      shortcut: "Ctrl+V",
      disabled: locked,
      onSelect: () => {
        const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
        if (!clipboard?.readText) {
          ops.notice(PASTE_UNAVAILABLE);
          return;
        }
        clipboard.readText().then(replace, () => ops.notice(PASTE_FAILED));
      },
    },
    SEPARATOR,
    {
      label: "Select all",
      shortcut: "Ctrl+A",
      disabled: value === "",
      onSelect: () => {
        field.focus();
        field.select();
      },
    },
  ];
}

function editorItems(ops: WorkspaceOperations, field: Field): MenuItem[] | null {
  const editor = field.dataset.workspaceEditor;
  if (editor === "draft") return [...textEditingItems(ops, field, ops.setDraft), SEPARATOR, ...composerItems(ops)];
  if (editor === "instructions") {
    const instructions = ops.session.instructions;
    return [
      ...textEditingItems(ops, field, ops.setInstructions),
      SEPARATOR,
      copyItem(ops, "Instructions", "Copy all instructions", () => instructions, { disabled: instructions === "" }),
    ];
  }
  return null;
}

function nonEditableItems(ops: WorkspaceOperations, target: Element): MenuItem[] {
  const heading = target.closest<HTMLElement>("[data-session-id]");
  const task = target.closest<HTMLElement>("[data-message-index]");
  if (heading) {
    const session = ops.sessions.find((s) => s.id === heading.dataset.sessionId) ?? ops.session;
    return sessionItems(ops, session);
  }
  if (task) {
    const text = ops.session.messages[Number(task.dataset.messageIndex)];
    return text === undefined ? generalItems() : taskItems(ops, text);
  }
  const provider = target.closest<HTMLElement>("[data-agent-provider]")?.dataset.agentProvider;
  if (provider && (PROVIDERS as readonly string[]).includes(provider)) return providerItems(ops, provider as ProviderName);
  switch (target.closest<HTMLElement>("[data-workspace-zone]")?.dataset.workspaceZone) {
    case "composer":
      return composerItems(ops);
    case "context":
      return contextItems(ops);
    case "terminal":
      return terminalItems();
    case "footer":
      return footerItems();
    default:
      return generalItems();
  }
}

export interface ContextMenuEventLike {
  target: EventTarget | null;
  defaultPrevented: boolean;
  clientX: number;
  clientY: number;
  preventDefault(): void;
  stopPropagation(): void;
}

/** The context-menu handler of the workspace's root element; operations are read at each event. */
export function workspaceMenuHandler(operations: () => WorkspaceOperations) {
  return (event: ContextMenuEventLike) => {
    const target = event.target;
    if (event.defaultPrevented || !(target instanceof Element)) return;
    if (target.closest('dialog, [role="dialog"], [role="menu"]')) return;
    const ops = operations();
    let items: MenuItem[];
    if (isEditable(target)) {
      const field = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ? target : null;
      const own = field ? editorItems(ops, field) : null;
      if (!own) return;
      items = own;
    } else {
      items = nonEditableItems(ops, target);
      const selection = window.getSelection()?.toString() ?? "";
      if (selection !== "") items = [copyItem(ops, "Selection", "Copy selection", () => selection, { shortcut: "Ctrl+C" }), SEPARATOR, ...items];
    }
    event.stopPropagation();
    openContextMenu(event, items);
  };
}
