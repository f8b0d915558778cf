// The boot splash, drawn by index.html before any script of the bundle runs, stays until the page
// has something to show: at least a short minimum so it does not flash, longer while the desktop
// has asked the main window to open a file (until the load overlay takes over, or a limit).

export const SPLASH_ID = '__boot_splash';
export const SPLASH_MIN_MS = 700;
export const SPLASH_OPEN_MAX_MS = 20_000;
const FADE_MS = 220;

declare global {
  interface Window {
    __quovixPendingOpen?: boolean;
    __quovixBooted?: boolean;
  }
}

function markBooted(): void {
  window.__quovixBooted = true;
}

function fade(el: HTMLElement): void {
  el.style.transition = 'opacity 0.2s ease';
  el.style.opacity = '0';
  setTimeout(() => {
    el.remove();
    markBooted();
  }, FADE_MS);
}

/** Removes the splash now (the main window parks, nothing will be shown behind it). */
export function removeSplashNow(): void {
  document.getElementById(SPLASH_ID)?.remove();
  markBooted();
}

/** Watches the splash from the next animation frame on and fades it out when its time is up. */
export function watchSplash(): void {
  if (!document.getElementById(SPLASH_ID)) {
    markBooted();
    return;
  }
  let start: number | null = null;
  const check = (): void => {
    const el = document.getElementById(SPLASH_ID);
    if (!el) {
      markBooted();
      return;
    }
    if (document.querySelector('.loader-overlay')) return fade(el);
    const now = performance.now();
    start ??= now;
    const elapsed = now - start;
    const limit = window.__quovixPendingOpen !== undefined ? SPLASH_OPEN_MAX_MS : SPLASH_MIN_MS;
    if (elapsed < limit) {
      requestAnimationFrame(check);
      return;
    }
    fade(el);
  };
  requestAnimationFrame(check);
}
