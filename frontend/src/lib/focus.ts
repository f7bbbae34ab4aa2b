// Keeps keyboard focus in place when the control that held it goes away.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';
/** Marks a part (a download's row) whose controls stand in for each other when one goes. */
export const FOCUS_KEY = 'data-focus-key';

/** Focuses without scrolling anything; the caller places the view. */
export function focusQuietly(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

/**
 * When a control inside `ref` held focus and is replaced (a button that turns into another
 * after its action), focus moves to the first control of the same keyed part (which may have
 * moved elsewhere in `ref`), else to the part itself, else to `ref`, instead of falling to the
 * document.
 */
export function useFocusKeeper(ref: RefObject<HTMLElement>): void {
  const last = useRef<{ el: Element; key: string | null } | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onFocus = (e: FocusEvent) => {
      const target = e.target as Element;
      last.current = { el: target, key: target.closest(`[${FOCUS_KEY}]`)?.getAttribute(FOCUS_KEY) ?? null };
    };
    el.addEventListener('focusin', onFocus);
    return () => el.removeEventListener('focusin', onFocus);
  }, [ref]);
  useLayoutEffect(() => {
    const root = ref.current;
    const held = last.current;
    if (!root || !held || held.el.isConnected) return;
    last.current = null;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    const part = held.key === null ? null : [...root.querySelectorAll(`[${FOCUS_KEY}]`)].find((p) => p.getAttribute(FOCUS_KEY) === held.key);
    if (focusQuietly(part?.querySelector(FOCUSABLE)) || focusQuietly(part)) return;
    if (!focusQuietly(root.querySelector(FOCUSABLE))) focusQuietly(root);
  });
}
