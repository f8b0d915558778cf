// Behaviour every desktop page shares, whatever its role.

import { hasBridge, invoke, openExternal } from '../platform/ipc';
import { reportsOutsidePress } from './roles';

/**
 * Tells the native side where a pointer went down, so it can close the surfaces the press fell
 * outside of. Popups and the backdrop close themselves and do not report.
 */
export function installOutsidePressReport(panel: string | null): () => void {
  if (!hasBridge() || !reportsOutsidePress(panel)) return () => {};
  const onDown = (e: Event): void => {
    const p = e as MouseEvent;
    invoke('native_surface_outside', { x: p.clientX, y: p.clientY }).catch(() => undefined);
  };
  document.addEventListener('pointerdown', onDown, true);
  return () => document.removeEventListener('pointerdown', onDown, true);
}

/** The URL a click should open in the system browser instead of this web view, if any. */
export function externalTarget(anchor: HTMLAnchorElement, pageHost: string): string | null {
  const href = anchor.getAttribute('href');
  if (!href) return null;
  let url: URL;
  try {
    url = new URL(href, document.baseURI);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (url.host === '' || url.host === pageHost) return null;
  return url.href;
}

/** Links to other sites open in the user's browser; the app's own links navigate as usual. */
export function installExternalLinks(): () => void {
  if (!hasBridge()) return () => {};
  const onClick = (e: MouseEvent): void => {
    const target = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!(target instanceof HTMLAnchorElement)) return;
    const url = externalTarget(target, window.location.host);
    if (url === null) return;
    e.preventDefault();
    openExternal(url).catch((err: unknown) => console.warn('[desktop] opener failed:', err));
  };
  document.addEventListener('click', onClick, true);
  return () => document.removeEventListener('click', onClick, true);
}
