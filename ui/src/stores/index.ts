// The page's store instances, wired to each other.
import { createProjectsStore } from "./projectsStore";

export const projectsStore = createProjectsStore({
  hasLiveTerminal: () => false,
});
