// Screens loaded on first use, so the start-up script holds only what the first frame needs.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export interface LazyComponent {
  Component: ComponentType;
  /** Starts loading ahead of use; safe to call any number of times. */
  preload(): Promise<void>;
}

export function lazyComponent(load: () => Promise<ComponentType>, failureText: string): LazyComponent {
  let loaded: ComponentType | null = null;
  let pending: Promise<void> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (err: unknown) => {
        pending = null; // a later visit tries again
        throw err;
      },
    ));

  function Lazy() {
    const [, setVersion] = useState(0);
    const [failed, setFailed] = useState(false);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      preload().then(
        () => live && setVersion((v) => v + 1),
        () => live && setFailed(true),
      );
      return () => {
        live = false;
      };
    }, []);
    if (loaded) {
      const Loaded = loaded;
      return <Loaded />;
    }
    return failed ? <p class="banner note-bad" role="alert">{failureText}</p> : null;
  }

  return { Component: Lazy, preload };
}
