// The colour theme. index.html sets `data-theme` before first paint from the stored choice or the
// system preference; this module owns it afterwards. Inside the desktop program the theme is also
// the hub key `theme`, so a choice made in one web view recolours all of them (and the native
// renderer, which follows the same key).

import { effect, signal } from '@preact/signals';
import { hasBridge } from '../../ipc';
import { hubValue } from '../../hub_keys';
import { writeStored } from '../../local_store';

export type Theme = 'light' | 'dark';
export const THEME_STORAGE_KEY = 'norvel:theme';
export const THEME_KEY = 'theme';

export function isTheme(value: unknown): value is Theme {
  return value === 'light' || value === 'dark';
}

function current(): Theme {
  return document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light';
}

export const theme = signal<Theme>('light');

function apply(next: Theme): void {
  theme.value = next;
  document.documentElement.dataset.theme = next;
  writeStored(THEME_STORAGE_KEY, next);
}

/**
 * Takes the theme the boot script chose and, inside the desktop program, follows the hub key
 * `theme` from then on (anything but "light" or "dark" there is ignored). Returns the function
 * that stops following.
 */
export function initTheme(): () => void {
  theme.value = current();
  document.documentElement.dataset.theme = theme.value;
  if (!hasBridge()) return () => {};
  const key = hubValue<unknown>(THEME_KEY);
  return effect(() => {
    const value = key.value;
    if (isTheme(value) && value !== theme.peek()) apply(value);
  });
}

/** Makes a theme current, remembers it and tells the other views. */
export function setTheme(next: Theme): void {
  apply(next);
  if (hasBridge()) hubValue<unknown>(THEME_KEY).value = next;
}

/** Sends this page's theme to the hub, for views that start without one. */
export function publishTheme(): void {
  if (hasBridge()) hubValue<unknown>(THEME_KEY).value = theme.peek();
}
