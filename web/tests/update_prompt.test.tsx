import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { settle, type Handler } from './fake_bridge';
import { bootPage, click, type Page } from './surface_pages';

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  document.body.innerHTML = '';
  document.documentElement.className = '';
});

const available: Handler = (cmd) =>
  cmd === 'check_for_updates' ? { status: 'update-available', version: '2.4.0' } : null;

async function emit(event: string, payload: unknown): Promise<void> {
  await act(async () => {
    page!.bridge.emit(event, payload);
    await settle();
  });
}

const button = (attr: string) => page!.root.querySelector<HTMLButtonElement>(`[${attr}]`)!;

describe('update prompt', () => {
  test('while the check is a stand-in it logs the failure and stays hidden', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    page = await bootPage('?panel=update&embedded=1', {}, (cmd) => {
      if (cmd === 'check_for_updates') throw 'command check_for_updates is not built yet';
      return null;
    });
    expect(warn).toHaveBeenCalledWith(
      '[update] check skipped:',
      'command check_for_updates is not built yet',
    );
    expect(page.root.querySelector('.update-dialog')).toBeNull();
    expect(page.sent('native_surface_show')).toEqual([]);
    expect(document.documentElement.classList.contains('native-update-page')).toBe(true);
  });

  test('a found update shows the prompt and the surface, which fits the dialog', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
      DOMRect.fromRect({ width: 420, height: 180.4 }),
    );
    page = await bootPage('?panel=update&embedded=1', {}, available);
    expect(page.root.querySelector('.update-version')?.textContent).toBe(
      'Version 2.4.0 is available.',
    );
    expect(page.sent('native_surface_show')).toEqual([{}]);
    expect(page.sent('native_surface_fit')).toEqual([{ height: 181 }]);
    expect(button('data-update-download').textContent).toBe('Download & restart');
    expect(button('data-update-later').textContent).toBe('Later');
  });

  test('a collapsed dialog is not measured', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(
      DOMRect.fromRect({ width: 1, height: 180 }),
    );
    page = await bootPage('?panel=update&embedded=1', {}, available);
    expect(page.sent('native_surface_fit')).toEqual([]);
  });

  test('another view announcing a version shows the stand-alone window', async () => {
    page = await bootPage('?panel=update', {}, (cmd) =>
      cmd === 'check_for_updates' ? { status: 'up-to-date' } : null,
    );
    expect(page.root.querySelector('.update-dialog')).toBeNull();
    await emit('update://show', '3.0.1');
    expect(page.root.querySelector('.update-version')?.textContent).toBe(
      'Version 3.0.1 is available.',
    );
    expect(page.sent('shell_window')).toEqual([{ op: 'show' }, { op: 'focus' }]);
    expect(page.sent('native_surface_show')).toEqual([]);
    await click(button('data-update-later'));
    expect(page.sent('shell_window').at(-1)).toEqual({ op: 'hide' });
    expect(page.root.querySelector('.update-dialog')).toBeNull();
  });

  test('an error during download re-enables both buttons and clears busy', async () => {
    page = await bootPage('?panel=update&embedded=1', {}, (cmd, args, headers) =>
      cmd === 'apply_update' ? new Promise(() => {}) : available(cmd, args, headers),
    );
    await click(button('data-update-download'));
    expect(page.sent('apply_update')).toHaveLength(1);
    expect(button('data-update-download').textContent).toBe('Downloading…');
    expect(button('data-update-download').disabled).toBe(true);
    expect(button('data-update-later').disabled).toBe(true);
    await emit('update://progress', 42);
    expect(page.root.querySelector('.update-progress')?.textContent).toBe('Downloaded 42%');

    await emit('update://error', 'disk full');
    expect(button('data-update-download').disabled).toBe(false);
    expect(button('data-update-later').disabled).toBe(false);
    expect(page.root.querySelector('.update-error')?.textContent).toBe('Update failed: disk full');
    expect(page.written('update.surface.busy')).toEqual([true, false]);

    await click(button('data-update-later'));
    expect(page.sent('native_surface_close')).toEqual([{}]);
  });

  test('a refused download shows its text and ends busy', async () => {
    page = await bootPage('?panel=update', {}, (cmd, args, headers) => {
      if (cmd === 'apply_update') throw 'command apply_update is not built yet';
      return available(cmd, args, headers);
    });
    await click(button('data-update-download'));
    expect(page.root.querySelector('.update-error')?.textContent).toBe(
      'command apply_update is not built yet',
    );
    expect(button('data-update-download').disabled).toBe(false);
    // Only the embedded surface reports busy to the native side.
    expect(page.written('update.surface.busy')).toEqual([]);
  });
});
