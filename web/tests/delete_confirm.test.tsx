import { afterEach, describe, expect, test } from 'vitest';
import { EMPTY_EDIT_DOCUMENT } from '../src/platform/edit_state';
import { settle } from './fake_bridge';
import { bootPage, click, keyDown, type Page } from './surface_pages';

let page: Page | null = null;

afterEach(async () => {
  await page?.dispose();
  page = null;
  document.body.innerHTML = '';
});

const pending = {
  ...EMPTY_EDIT_DOCUMENT,
  revision: 4,
  request: { token: 77, ids: [1000012, 1000013, 1000020] },
};

// The edit commands answer with the edit document, as the native side does.
async function bootConfirm(search: string, doc: unknown): Promise<Page> {
  return bootPage(search, { 'native.edits': doc }, (cmd) => {
    if (cmd === 'native_edit_snapshot') return { ...(doc as object), snapshot: {} };
    if (cmd === 'native_delete_confirm' || cmd === 'native_delete_cancel')
      return { ...EMPTY_EDIT_DOCUMENT, revision: 5 };
    return null;
  });
}

const confirmButton = () => page!.root.querySelector<HTMLButtonElement>('[data-confirm-delete]')!;

describe('deletion confirmation', () => {
  test('stand-alone with no pending request, it cancels at once with a null token', async () => {
    page = await bootConfirm('?panel=edit-confirm', EMPTY_EDIT_DOCUMENT);
    await settle();
    expect(page.sent('native_delete_cancel')).toEqual([{ token: null, revision: 0 }]);
    expect(page.root.querySelector('[data-native-edit-confirm]')).toBeNull();
    expect(confirmButton().disabled).toBe(true);
  });

  test('embedded with no request it waits, and Cancel and Escape do nothing', async () => {
    page = await bootConfirm('?panel=edit-confirm&embedded=1', EMPTY_EDIT_DOCUMENT);
    await click(page.root.querySelector('[data-cancel-delete]'));
    keyDown('Escape');
    await settle();
    expect(page.sent('native_delete_cancel')).toEqual([]);
    // The frame around it leaves Escape to it.
    expect(page.sent('native_surface_close')).toEqual([]);
  });

  test('a pending request shows its count and token; Enter confirms it', async () => {
    page = await bootConfirm('?panel=edit-confirm&embedded=1', pending);
    const root = page.root.querySelector('.delete-confirm')!;
    expect(root.getAttribute('data-native-edit-confirm')).toBe('77');
    expect(root.querySelector('.delete-count')?.textContent).toBe('Elements: 3');
    expect(confirmButton().textContent).toBe('Delete');
    expect(confirmButton().disabled).toBe(false);
    keyDown('Enter', { repeat: true });
    keyDown('Enter');
    await settle();
    expect(page.sent('native_delete_confirm')).toEqual([{ token: 77, revision: 4 }]);
    expect(page.sent('native_delete_cancel')).toEqual([]);
  });

  test('Escape cancels the pending request by its token', async () => {
    page = await bootConfirm('?panel=edit-confirm', pending);
    keyDown('Escape');
    await settle();
    const cancels = page.sent('native_delete_cancel');
    expect(cancels[0]).toEqual({ token: 77, revision: 4 });
    // Cancelled, the stand-alone window holds no request and may already have closed itself with
    // a cancel of no token; which of the two came first depends on when its effects ran.
    expect(cancels.slice(1)).toEqual(cancels.slice(1).map(() => ({ token: null, revision: 5 })));
  });

  test('an Escape sent to the window itself, neither bubbling nor cancelable, cancels too', async () => {
    page = await bootConfirm('?panel=edit-confirm', pending);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(page.sent('native_delete_cancel')[0]).toEqual({ token: 77, revision: 4 });
  });

  test('the Delete button is off while its confirmation runs', async () => {
    let answer: (doc: unknown) => void = () => {};
    page = await bootPage('?panel=edit-confirm&embedded=1', { 'native.edits': pending }, (cmd) => {
      if (cmd === 'native_edit_snapshot') return { ...pending, snapshot: {} };
      if (cmd === 'native_delete_confirm') return new Promise((r) => (answer = r));
      return null;
    });
    await click(confirmButton());
    expect(confirmButton().disabled).toBe(true);
    await click(confirmButton());
    expect(page.sent('native_delete_confirm')).toHaveLength(1);
    answer({ ...pending, revision: 5 });
    await click(page.root.querySelector('.delete-body'));
    expect(confirmButton().disabled).toBe(false);
  });
});
