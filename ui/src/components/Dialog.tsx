import clsx from "clsx";
import { useEffect, useRef } from "react";
import type { ReactNode } from "react";
import "./dialog.css";

export interface DialogProps {
  /** Id of the heading that names the dialog. */
  labelledBy: string;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}

/** A native modal dialog: open while rendered; Escape and a press on the backdrop call onClose.
 * The element marked `data-autofocus` takes the focus when it opens. */
export function Dialog({ labelledBy, onClose, className, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const dialog = ref.current!;
    if (!dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    return () => {
      if (dialog.open && typeof dialog.close === "function") dialog.close();
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={clsx("ws-dialog", className)}
      aria-labelledby={labelledBy}
      onCancel={(event) => {
        // The element stays open until its owner stops rendering it.
        event.preventDefault();
        close.current();
      }}
      onMouseDown={(event) => {
        if (event.target !== ref.current) return;
        const box = ref.current.getBoundingClientRect();
        const inside =
          event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
        if (!inside) close.current();
      }}
    >
      {children}
    </dialog>
  );
}
