// Tells the native side where the markup tool's window should hang: the screen rectangle of the
// top strip's toggle that opened it. While the window is open the rectangle is reported again
// whenever the strip's layout may have moved it (the body or a child of the bar changed size or
// content, or the window was resized), but only when it or the window size really changed.

import { invoke } from '../../platform/ipc';

export interface Anchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function anchorOf(el: Element): Anchor {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export type SendAnchor = (anchor: Anchor) => Promise<unknown>;

const sendMarkupAnchor: SendAnchor = (anchor) =>
  invoke('native_tool_popup_anchor', { tool: 'markup', anchor });

export class AnchorReporter {
  private last: string | null = null;

  constructor(private readonly send: SendAnchor = sendMarkupAnchor) {}

  /** Reports the element's rectangle; unless forced, only when it or the window size changed. */
  report(el: Element, force = false): void {
    const anchor = anchorOf(el);
    const key = JSON.stringify([anchor, window.innerWidth, window.innerHeight]);
    if (!force && key === this.last) return;
    this.last = key;
    this.send(anchor).catch((err: unknown) =>
      console.warn('[native-layout] native_tool_popup_anchor was not applied', err),
    );
  }
}

/**
 * Re-reports the anchor on layout changes until the returned function is called. `target` gives
 * the element to measure at the time of the change.
 */
export function followAnchor(
  reporter: AnchorReporter,
  target: () => Element | null,
  bar: Element,
): () => void {
  const update = (): void => {
    const el = target();
    if (el) reporter.report(el);
  };
  const stops: (() => void)[] = [];
  window.addEventListener('resize', update);
  stops.push(() => window.removeEventListener('resize', update));
  if (typeof ResizeObserver !== 'undefined') {
    const sizes = new ResizeObserver(update);
    sizes.observe(document.body);
    for (const child of Array.from(bar.children)) sizes.observe(child);
    stops.push(() => sizes.disconnect());
  }
  const changes = new MutationObserver(update);
  changes.observe(bar, { childList: true, subtree: true, characterData: true });
  stops.push(() => changes.disconnect());
  return () => {
    for (const stop of stops) stop();
  };
}
