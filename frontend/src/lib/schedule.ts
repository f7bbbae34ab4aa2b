// Timing helpers for work that must not hold back the first frame.

const HIDDEN_PAGE_WAIT_MS = 250;

/**
 * Resolves once the next frame has been painted. A hidden page gets no frames, so the wait
 * ends after a short while there too.
 */
export function afterNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = window.setTimeout(resolve, HIDDEN_PAGE_WAIT_MS);
    window.requestAnimationFrame(() =>
      window.setTimeout(() => {
        window.clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

/** Resolves after the page's load event and the frame that follows it. */
export async function afterLoadAndFrame(): Promise<void> {
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  }
  await afterNextFrame();
}
