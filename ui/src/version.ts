// The one front-end copy of the application version; CMakeLists.txt's
// project(VERSION ...) is the other, and a test keeps the two equal.
export const VERSION = "0.1.1";
