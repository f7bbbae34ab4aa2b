// Keeps keyboard focus in place when the control that held it goes away.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

/** Focuses without scrolling anything; the caller places the view. */
export function focusQuietly(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

/**
 * When a control inside `ref` held focus and is replaced (a button that turns into another
 * after its action), focus moves to the first control left in `ref`, or to `ref` itself,
 * instead of falling to the document.
 */
export function useFocusKeeper(ref: RefObject<HTMLElement>): void {
  const last = useRef<Element | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onFocus = (e: FocusEvent) => void (last.current = e.target as Element);
    el.addEventListener('focusin', onFocus);
    return () => el.removeEventListener('focusin', onFocus);
  }, [ref]);
  useLayoutEffect(() => {
    const el = ref.current;
    const held = last.current;
    if (!el || !held || held.isConnected) return;
    last.current = null;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    if (!focusQuietly(el.querySelector(FOCUSABLE))) focusQuietly(el);
  });
}
