// A modal dialog on the native <dialog> element: focus stays inside, Escape cancels.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

interface ModalProps {
  open: boolean;
  labelledBy: string;
  describedBy?: string;
  onCancel: () => void;
  class?: string;
  children: ComponentChildren;
}

export function Modal({ open, labelledBy, describedBy, onCancel, class: cls, children }: ModalProps) {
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
      const back = returnFocus.current;
      if (back instanceof HTMLElement && back.isConnected) back.focus();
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
