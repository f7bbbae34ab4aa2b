// A modal dialog on the native <dialog> element: focus stays inside, Escape cancels.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

interface ModalProps {
  open: boolean;
  labelledBy: string;
  describedBy?: string;
  onCancel: () => void;
  class?: string;
  /** Where focus goes on closing when not back to the opener (which an action may have removed). */
  focusAfter?: () => Element | null | undefined;
  children: ComponentChildren;
}

export function Modal({ open, labelledBy, describedBy, onCancel, class: cls, focusAfter, children }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const returnFocus = useRef<Element | null>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      returnFocus.current = document.activeElement;
      dialog.showModal();
    } else if (!open && dialog.open) {
      dialog.close();
      // Back to what opened the dialog; when that is gone, to the main content, not the document.
      const chosen = focusAfter?.();
      const back = chosen instanceof HTMLElement ? chosen : returnFocus.current;
      if (back instanceof HTMLElement && back.isConnected && back !== document.body) back.focus({ preventScroll: true });
      else if (!document.activeElement || document.activeElement === document.body) {
        document.getElementById('content')?.focus({ preventScroll: true });
      }
    }
  }, [open]);

  return (
    <dialog
      ref={ref}
      class={cls ? `modal ${cls}` : 'modal'}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      onCancel={(e) => {
        e.preventDefault();
        onCancel();
      }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      {open && children}
    </dialog>
  );
}
