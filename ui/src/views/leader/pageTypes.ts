import type { Board, Project } from "../../shell";

/** What every section of the board column needs from the page. */
export interface BoardContext {
  project: Project;
  board: Board;
  locked: boolean;
  /** Runs a board command as a page action; answers whether it succeeded. */
  pageAction: (command: () => Promise<unknown>) => Promise<boolean>;
  /** Opens a task's diff; answers whether it opened. */
  openDiff: (taskId: string) => Promise<boolean>;
}
