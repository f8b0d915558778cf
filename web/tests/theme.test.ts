import { afterEach, describe, expect, test } from 'vitest';
import {
  COLOR_PRESENTATION_STORAGE_KEY,
  OPEN_PANELS_ON_LOAD_STORAGE_KEY,
  colorPresentation,
  loadPreferences,
  openPanelsOnLoad,
  setColorPresentation,
  setOpenPanelsOnLoad,
} from '../src/platform/features/preferences/state';
import {
  THEME_STORAGE_KEY,
  initTheme,
  publishTheme,
  setTheme,
  theme,
} from '../src/platform/features/theme/state';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';

let bridge: FakeBridge | null = null;
const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
  window.localStorage.clear();
  document.documentElement.dataset.theme = 'light';
});

function themeWrites(): unknown[] {
  return (bridge?.calls ?? [])
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === 'theme')
    .map((c) => (c.args as { value: unknown }).value);
}

describe('the theme', () => {
  test('starts from the boot script’s choice, without the desktop too', () => {
    document.documentElement.dataset.theme = 'dark';
    cleanups.push(initTheme());
    expect(theme.value).toBe('dark');
  });

  test('follows the hub: another page’s choice recolours this one; other values are ignored', async () => {
    bridge = installBridge((cmd) =>
      cmd === 'shared_state_snapshot' ? { theme: { rev: 2, value: 'dark' } } : null,
    );
    cleanups.push(initTheme());
    await settle();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    bridge.emit(SHARED_STATE_EVENT, { key: 'theme', rev: 3, origin: 'x', value: 'purple' });
    expect(theme.value).toBe('dark');
    bridge.emit(SHARED_STATE_EVENT, { key: 'theme', rev: 4, origin: 'x', value: 'light' });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(themeWrites()).toEqual([]);
  });

  test('a change here is stored and sent to the hub; publishing sends the current one', async () => {
    bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null));
    cleanups.push(initTheme());
    await settle();
    setTheme('dark');
    await settle();
    publishTheme();
    await settle();
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    expect(themeWrites()).toEqual(['dark', 'dark']);
  });
});

describe('display preferences', () => {
  test.each([
    [null, null, 'original', false],
    ['calm', '1', 'calm', true],
    ['CALM', 'yes', 'original', false],
  ])('stored %s and %s read as %s and %s', (presentation, panels, p, open) => {
    if (presentation !== null)
      window.localStorage.setItem(COLOR_PRESENTATION_STORAGE_KEY, presentation);
    if (panels !== null) window.localStorage.setItem(OPEN_PANELS_ON_LOAD_STORAGE_KEY, panels);
    loadPreferences();
    expect(colorPresentation.value).toBe(p);
    expect(openPanelsOnLoad.value).toBe(open);
  });

  test('changes are stored', () => {
    setColorPresentation('calm');
    setOpenPanelsOnLoad(true);
    expect(window.localStorage.getItem(COLOR_PRESENTATION_STORAGE_KEY)).toBe('calm');
    expect(window.localStorage.getItem(OPEN_PANELS_ON_LOAD_STORAGE_KEY)).toBe('1');
    setOpenPanelsOnLoad(false);
    expect(window.localStorage.getItem(OPEN_PANELS_ON_LOAD_STORAGE_KEY)).toBe('0');
  });
});
