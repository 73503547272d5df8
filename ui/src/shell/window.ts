import { WINDOW_HANDLER, post } from "./bridge";
import { addWindowListener } from "./hooks";

export type ResizeEdge = "n" | "s" | "e" | "w" | "ne" | "nw" | "se" | "sw";

async function op(name: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  return post(WINDOW_HANDLER, { op: name, ...extra });
}

export async function isMaximized(): Promise<boolean> {
  return (await op("isMaximized")) === true;
}

export async function isFocused(): Promise<boolean> {
  return (await op("isFocused")) === true;
}

export async function setTitle(title: string): Promise<void> {
  await op("setTitle", { title });
}

export async function minimize(): Promise<void> {
  await op("minimize");
}

export async function toggleMaximize(): Promise<void> {
  await op("toggleMaximize");
}

export async function closeWindow(): Promise<void> {
  await op("close");
}

export async function startDragging(): Promise<void> {
  await op("startDragging");
}

export async function startResizing(edge: ResizeEdge): Promise<void> {
  await op("startResizing", { edge });
}

export interface WindowEvents {
  resized: { maximized: boolean };
  focus: { focused: boolean };
}

/** Listens to a window event of the shell; answers the function that stops listening. */
export function onWindowEvent<K extends keyof WindowEvents>(
  name: K,
  listener: (payload: WindowEvents[K]) => void,
): () => void {
  return addWindowListener(name, (payload) => listener(payload as WindowEvents[K]));
}
