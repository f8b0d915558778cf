// The colour theme. index.html sets `data-theme` before first paint from the stored choice or the
// system preference; this module owns it afterwards.

import { signal } from '@preact/signals';

export type Theme = 'light' | 'dark';
export const THEME_STORAGE_KEY = 'norvel:theme';

function current(): Theme {
  return document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light';
}

export const theme = signal<Theme>('light');

export function initTheme(): void {
  theme.value = current();
  document.documentElement.dataset.theme = theme.value;
}

export function setTheme(next: Theme): void {
  theme.value = next;
  document.documentElement.dataset.theme = next;
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, next);
  } catch {
    // Without storage the choice lasts for this page only.
  }
}
