import type { Terminal } from "@xterm/xterm";

let hardware: boolean | undefined;

// WebKit reports this instead of the real renderer, so it tells nothing about the GPU.
const MASKED_RENDERER = "Apple GPU";

/**
 * Whether WebGL runs on a known GPU here. In software (llvmpipe under Xvfb) the WebGL renderer was
 * no faster than xterm.js's DOM renderer (bench/terminal_view measures both), and a renderer WebKit
 * hides behind its masked name may be that one, so only a named hardware renderer qualifies.
 */
export function hardwareWebgl(): boolean {
  if (hardware !== undefined) return hardware;
  hardware = false;
  try {
    const gl = document.createElement("canvas").getContext("webgl2");
    if (gl) {
      const info = gl.getExtension("WEBGL_debug_renderer_info");
      const name = String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
      hardware = name !== MASKED_RENDERER && !/llvmpipe|softpipe|swiftshader|software/i.test(name);
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
  } catch {
    hardware = false;
  }
  return hardware;
}

/** Swaps in the WebGL renderer where it is faster; a lost or refused context keeps the DOM one. */
export function attachFastestRenderer(term: Terminal): void {
  if (!hardwareWebgl()) return;
  void import("@xterm/addon-webgl")
    .then(({ WebglAddon }) => {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      term.loadAddon(webgl);
    })
    .catch(() => {
      // No WebGL context here: the DOM renderer stays.
    });
}
