import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { removeSplashNow, SPLASH_ID, watchSplash } from '../src/shell/splash';

function addSplash(): HTMLElement {
  const el = document.createElement('div');
  el.id = SPLASH_ID;
  document.body.appendChild(el);
  return el;
}

const present = () => document.getElementById(SPLASH_ID) !== null;

beforeEach(() => {
  vi.useFakeTimers({
    toFake: [
      'setTimeout',
      'clearTimeout',
      'requestAnimationFrame',
      'cancelAnimationFrame',
      'performance',
    ],
  });
  delete window.__quovixPendingOpen;
  delete window.__quovixBooted;
});

afterEach(() => {
  vi.useRealTimers();
  document.getElementById(SPLASH_ID)?.remove();
  document.querySelector('.loader-overlay')?.remove();
  delete window.__quovixPendingOpen;
});

describe('boot splash', () => {
  test('stays at least 700 ms, then fades out over 220 ms', () => {
    const el = addSplash();
    watchSplash();
    vi.advanceTimersByTime(650);
    expect(present()).toBe(true);
    expect(el.style.opacity).toBe('');
    vi.advanceTimersByTime(100);
    expect(el.style.opacity).toBe('0');
    expect(el.style.transition).toBe('opacity 0.2s ease');
    expect(window.__quovixBooted).toBeUndefined();
    vi.advanceTimersByTime(250);
    expect(present()).toBe(false);
    expect(window.__quovixBooted).toBe(true);
  });

  test('with an open pending it stays up to 20 s', () => {
    addSplash();
    window.__quovixPendingOpen = true;
    watchSplash();
    vi.advanceTimersByTime(19_900);
    expect(present()).toBe(true);
    vi.advanceTimersByTime(400);
    expect(present()).toBe(false);
  });

  test('an open answered early falls back to the 700 ms minimum', () => {
    addSplash();
    window.__quovixPendingOpen = true;
    watchSplash();
    vi.advanceTimersByTime(300);
    delete window.__quovixPendingOpen;
    vi.advanceTimersByTime(700);
    expect(present()).toBe(false);
  });

  test.each([
    ['with an open pending', true],
    ['without one', false],
  ])('the load overlay ends it at once %s', (_name, pending) => {
    addSplash();
    if (pending) window.__quovixPendingOpen = true;
    watchSplash();
    vi.advanceTimersByTime(100);
    const overlay = document.createElement('div');
    overlay.className = 'loader-overlay';
    document.body.appendChild(overlay);
    vi.advanceTimersByTime(20 + 220 + 20);
    expect(present()).toBe(false);
  });

  test('parking removes it at once', () => {
    addSplash();
    watchSplash();
    removeSplashNow();
    expect(present()).toBe(false);
    expect(window.__quovixBooted).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(window.__quovixBooted).toBe(true);
  });

  test('a page without a splash (plain browser) is booted straight away', () => {
    watchSplash();
    expect(window.__quovixBooted).toBe(true);
  });
});
