import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'preact/test-utils';
import { boot, FALLBACK_EVENT, type Booted } from '../src/shell/boot';
import { chooseRole, readBootParams } from '../src/shell/roles';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  delete document.documentElement.dataset.viewerMode;
});

afterEach(() => {
  page?.dispose();
  page = null;
  bridge?.uninstall();
  bridge = null;
  root.remove();
  document.getElementById('__boot_splash')?.remove();
  delete window.__QUOVIX_EMBEDDED_SURFACE__;
});

// What the role itself called; every desktop page also connects to the shared state for its language.
function roleCalls(): string[] {
  return (bridge?.names() ?? []).filter((n) => !n.startsWith('shared_state_'));
}

async function bootPage(search: string, handler?: Handler): Promise<void> {
  bridge = installBridge(handler);
  await act(async () => {
    page = boot({ root, search });
    await page.ready;
  });
  await settle();
}

describe('choosing the role', () => {
  test.each([
    ['?panel=backdrop&embedded=1', { kind: 'backdrop' }],
    ['?panel=settings', { kind: 'layout', layout: 'settings' }],
    ['?panel=settings&embedded=1', { kind: 'surface', surface: 'settings' }],
    ['?panel=tables', { kind: 'tables' }],
    ['?panel=tables&embedded=1', { kind: 'surface', surface: 'tables' }],
    ['?panel=tables&embedded=true', { kind: 'tables' }],
    ['?panel=export&embedded=1', { kind: 'surface', surface: 'export' }],
    ['?panel=edit-confirm', { kind: 'edit-confirm' }],
    ['?panel=marketplace&side=right', { kind: 'marketplace', side: 'right' }],
    ['?panel=marketplace&side=top', { kind: 'marketplace', side: 'left' }],
    ['?panel=update', { kind: 'update' }],
    ['?panel=tool&tool=clip', { kind: 'tool', tool: 'clip' }],
    ['?panel=popup&id=p4', { kind: 'popup', id: 'p4' }],
    ['?panel=left', { kind: 'layout', layout: 'left' }],
    ['?panel=tools', { kind: 'layout', layout: 'tools' }],
    ['?panel=RIGHT', { kind: 'main' }],
    ['?panel=nonsense', { kind: 'main' }],
    ['?panel=', { kind: 'main' }],
    ['', { kind: 'main' }],
  ])('%s', (search, role) => {
    expect(chooseRole(readBootParams(search))).toEqual(role);
  });

  test('the embedded-surface global counts as embedded', () => {
    window.__QUOVIX_EMBEDDED_SURFACE__ = {};
    expect(chooseRole(readBootParams('?panel=export'))).toEqual({
      kind: 'surface',
      surface: 'export',
    });
  });
});

describe('booting into the role', () => {
  test('settings without embedded mounts the native-layout view, not the surface frame', async () => {
    await bootPage('?panel=settings');
    expect(root.querySelector('[data-native-layout="settings"]')).not.toBeNull();
    expect(root.querySelector('.surface-frame')).toBeNull();
    expect(bridge?.names()).not.toContain('native_surface_fit');
  });

  test('embedded tables mounts the surface frame and asks for 800 px', async () => {
    await bootPage('?panel=tables&embedded=1');
    const frame = root.querySelector('section.surface-frame');
    expect(frame?.getAttribute('data-native-surface')).toBe('tables');
    expect(frame?.querySelector('.surface-title')?.textContent).toBe('Tables');
    expect(frame?.querySelector('[data-surface-close]')?.getAttribute('aria-label')).toBe('Close');
    expect(bridge?.calls.filter((c) => c.cmd === 'native_surface_fit').map((c) => c.args)).toEqual([
      { height: 800 },
    ]);
  });

  test.each([
    ['export', 700, 'Export IFC'],
    ['edit-confirm', 300, 'Delete from the model?'],
    ['settings', 640, 'Viewer settings'],
  ])('embedded %s asks for %i px under its title', async (panel, height, title) => {
    await bootPage(`?panel=${panel}&embedded=1`);
    expect(root.querySelector('.surface-title')?.textContent).toBe(title);
    expect(bridge?.calls.find((c) => c.cmd === 'native_surface_fit')?.args).toEqual({ height });
  });

  test('an unknown role boots the main window', async () => {
    await bootPage('?panel=nonsense', (cmd) =>
      cmd === 'desktop_main_viewer_enabled' ? true : null,
    );
    // The canvas cannot draw in this page, so it asks which viewer the desktop runs; the main
    // web viewer serves the automation tools.
    expect(roleCalls()).toEqual([
      'desktop_main_viewer_enabled',
      'automation_host_register',
      'renderer_settings_get',
    ]);
    expect(root.querySelector('.app-frame')).not.toBeNull();
    expect(root.textContent).toContain('No model is open');
    expect(document.documentElement.dataset.viewerMode).toBe('webview');
  });

  test('a main window told the viewer is off parks, and the fallback event mounts it once', async () => {
    const splash = document.createElement('div');
    splash.id = '__boot_splash';
    document.body.appendChild(splash);
    await bootPage('', (cmd) => (cmd === 'desktop_main_viewer_enabled' ? false : null));
    expect(roleCalls()).toEqual(['desktop_main_viewer_enabled', 'update_window_open']);
    expect(document.documentElement.dataset.viewerMode).toBe('native-fallback-parked');
    expect(document.getElementById('__boot_splash')).toBeNull();
    expect(root.querySelector('.app-frame')).toBeNull();

    window.dispatchEvent(new Event(FALLBACK_EVENT));
    await settle();
    expect(document.documentElement.dataset.viewerMode).toBe('webview');
    const frame = root.querySelector('.app-frame');
    expect(frame).not.toBeNull();

    window.dispatchEvent(new Event(FALLBACK_EVENT));
    await settle();
    expect(root.querySelector('.app-frame')).toBe(frame);
  });

  test('a failing viewer check mounts the web viewer', async () => {
    await bootPage('', (cmd) => {
      if (cmd === 'desktop_main_viewer_enabled')
        throw 'command desktop_main_viewer_enabled is not built yet';
      return null;
    });
    expect(document.documentElement.dataset.viewerMode).toBe('webview');
    expect(bridge?.names()).not.toContain('update_window_open');
  });

  test('without the bridge the main window mounts and calls nothing', async () => {
    page = boot({ root, search: '' });
    await page.ready;
    expect(window.__QUOVIX_IPC__).toBeUndefined();
    expect(document.documentElement.dataset.viewerMode).toBe('webview');
    // The web viewer's own bars: the top bar's title and the renderer pill of the status bar.
    expect(root.querySelector('[data-top-file-name]')?.textContent).toBe('No model open');
    expect(root.querySelector('[data-status-renderer]')?.textContent).toBe('WebGPU');
  });
});

describe('closing a surface', () => {
  const keyDown = (key: string) =>
    document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

  test('Escape closes an embedded surface; a failure is posted as a notice', async () => {
    await bootPage('?panel=export&embedded=1', (cmd) => {
      if (cmd === 'native_surface_close') throw 'surface is gone';
      return null;
    });
    keyDown('Escape');
    await settle();
    expect(bridge?.names()).toContain('native_surface_close');
    expect(bridge?.calls.find((c) => c.cmd === 'notice_post')?.args).toEqual({
      text: 'surface is gone',
    });
  });

  test('Escape leaves the deletion confirmation to its own keys', async () => {
    await bootPage('?panel=edit-confirm&embedded=1');
    keyDown('Escape');
    await settle();
    expect(bridge?.names()).not.toContain('native_surface_close');
  });

  test('the backdrop closes the top surface on click and on Escape', async () => {
    await bootPage('?panel=backdrop');
    const button = root.querySelector<HTMLButtonElement>('button.surface-backdrop');
    expect(button?.getAttribute('aria-label')).toBe('Close');
    button?.click();
    keyDown('Escape');
    await settle();
    expect(roleCalls()).toEqual(['native_surface_close_top', 'native_surface_close_top']);
  });
});
