import { signal } from '@preact/signals';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, SharedValue, sharedState } from '../src/platform/shared_state';
import { popupHeight, readPopupDoc } from '../src/shell/surfaces/popup_doc';
import { createPopupOpener, type PopupAction } from '../src/shell/surfaces/popup_opener';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';
import { bootPage, click, keyDown, type Page } from './surface_pages';

let bridge: FakeBridge | null = null;
let page: Page | null = null;
const cleanups: (() => void)[] = [];

afterEach(async () => {
  for (const c of cleanups.splice(0)) c();
  await page?.dispose();
  page = null;
  bridge?.uninstall();
  bridge = null;
  resetHubKeys();
  sharedState.reset();
  document.body.innerHTML = '';
});

function sent(cmd: string): unknown[] {
  return (bridge?.calls ?? []).filter((c) => c.cmd === cmd).map((c) => c.args);
}

const LABEL = 'native-renderer-left';
let rev = 100;
function hubChange(key: string, value: unknown): void {
  bridge?.emit(SHARED_STATE_EVENT, { key, rev: ++rev, origin: 'hub', value });
}

function focusButton(rect: { x: number; y: number; width: number; height: number }): void {
  const button = document.createElement('button');
  const icon = document.createElement('span');
  icon.tabIndex = -1;
  button.appendChild(icon);
  document.body.appendChild(button);
  vi.spyOn(button, 'getBoundingClientRect').mockReturnValue(
    DOMRect.fromRect({ x: rect.x, y: rect.y, width: rect.width, height: rect.height }),
  );
  icon.focus();
}

function makeOpener(handler: Handler = () => null, search = '?panel=left') {
  bridge = installBridge((cmd, args, headers) => {
    if (cmd === 'shared_state_snapshot') return {};
    return handler(cmd, args, headers);
  }, LABEL);
  const doc = signal<unknown>({ kind: 'select', title: 'Pick', options: [] });
  const actions: PopupAction[] = [];
  const opener = createPopupOpener(
    () => doc.value,
    (a) => {
      actions.push(a);
      if (a.action === 'boom') throw new Error('handler broke');
    },
    search,
  );
  cleanups.push(() => opener.dispose());
  return { opener, doc, actions };
}

describe('popup opener', () => {
  test('open writes the document, then asks for the popup at the focused button', async () => {
    const { opener } = makeOpener();
    focusButton({ x: 1300, y: 8, width: 32, height: 32 });
    await opener.open();
    const names = bridge!.names().filter((n) => n !== 'shared_state_snapshot');
    expect(names).toEqual(['shared_state_set', 'native_popup_open']);
    expect(sent('shared_state_set')[0]).toEqual({
      key: `popup.${opener.id}.doc`,
      value: { kind: 'select', title: 'Pick', options: [] },
    });
    expect(sent('native_popup_open')).toEqual([
      { id: opener.id, anchor: { x: 1300, y: 8, width: 32, height: 32 } },
    ]);
    expect(opener.isOpen.value).toBe(true);
    expect(opener.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  test('a focused element without a size gives no anchor', async () => {
    const { opener } = makeOpener();
    focusButton({ x: 0, y: 0, width: 0, height: 0 });
    await opener.open();
    expect(sent('native_popup_open')).toEqual([{ id: opener.id }]);
  });

  test('a failed open marks it closed and posts the error', async () => {
    const { opener } = makeOpener((cmd) => {
      if (cmd === 'native_popup_open') throw 'Native main window is unavailable';
      return null;
    });
    await opener.open();
    await settle();
    expect(opener.isOpen.value).toBe(false);
    expect(sent('notice_post')).toEqual([
      { text: 'Could not open window: Native main window is unavailable' },
    ]);
  });

  test('while open every change of the document is written; a null document closes it', async () => {
    const { opener, doc } = makeOpener();
    await opener.open();
    doc.value = { kind: 'select', title: 'Pick', options: [{ value: 1, label: 'One' }] };
    // An equal document is not written again.
    doc.value = { kind: 'select', title: 'Pick', options: [{ value: 1, label: 'One' }] };
    await settle();
    expect(sent('shared_state_set')).toHaveLength(2);

    hubChange(`popup.${opener.id}.doc`, null);
    expect(opener.isOpen.value).toBe(false);
    doc.value = { kind: 'sort' };
    await settle();
    expect(sent('shared_state_set')).toHaveLength(2);
  });

  test('two actions with the same seq reach the handler once, after the current turn', async () => {
    const { opener, actions } = makeOpener();
    await settle();
    const key = `popup.${opener.id}.action`;
    hubChange(key, { seq: 'a', action: 'select', value: 3 });
    expect(actions).toEqual([]);
    hubChange(key, { seq: 'a', action: 'select', value: 3 });
    hubChange(key, { seq: 'b', action: 'key', value: 'name' });
    hubChange(key, { action: 'select' });
    await settle();
    expect(actions).toEqual([
      { seq: 'a', action: 'select', value: 3 },
      { seq: 'b', action: 'key', value: 'name' },
    ]);
  });

  test('a failing handler posts its text as a notice', async () => {
    const { opener } = makeOpener();
    await settle();
    hubChange(`popup.${opener.id}.action`, { seq: 'x', action: 'boom' });
    await settle();
    expect(sent('notice_post')).toEqual([{ text: 'handler broke' }]);
  });

  test('dispose gives both keys up and disposes the popup; a failure is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { opener } = makeOpener((cmd) => {
      if (cmd === 'native_popup_dispose') throw 'gone';
      return null;
    });
    await opener.open();
    opener.dispose();
    opener.dispose();
    await settle();
    expect(sent('native_popup_dispose')).toEqual([{ id: opener.id }]);
    expect(warn).toHaveBeenCalledWith('[native-popup] close failed', 'gone');
    // Both keys are free again: registering them does not throw.
    new SharedValue(`popup.${opener.id}.doc`, null).dispose();
    new SharedValue(`popup.${opener.id}.action`, null).dispose();
    await opener.open();
    expect(sent('native_popup_open')).toHaveLength(1);
  });

  test('outside a panel page it does nothing', async () => {
    const { opener } = makeOpener(() => null, '');
    await opener.open();
    opener.dispose();
    await settle();
    expect(bridge!.names()).toEqual([]);
  });
});

describe('popup sizes', () => {
  const options = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ value: i, label: `o${i}` }));
  test.each([
    ['select, 20 options', { kind: 'select', options: options(20) }, 520],
    ['select, 2 options', { kind: 'select', options: options(2) }, 148],
    ['select, 1 option', { kind: 'select', options: options(1) }, 120],
    ['select, no options', { kind: 'select', options: [] }, 120],
    ['select without options', { kind: 'select' }, 120],
    ['sort', { kind: 'sort', options: options(3) }, 320],
    ['multi', { kind: 'multi', options: options(30) }, 520],
    ['inspection', { kind: 'inspection' }, 560],
    ['"Sort"', { kind: 'Sort' }, 560],
    ['a text', 'not an object', 560],
  ])('%s asks for %i px', (_name, raw, height) => {
    expect(popupHeight(readPopupDoc(raw)!)).toBe(height);
  });

  test('an embedded popup fits the surface to its document, once per height', async () => {
    page = await bootPage('?panel=popup&id=p1&embedded=1', {
      'popup.p1.doc': { kind: 'select', title: 'Pick', options: options(20) },
    });
    expect(page.sent('native_surface_fit')).toEqual([{ height: 520 }]);
    await page.change('popup.p1.doc', { kind: 'select', title: 'Again', options: options(20) });
    await page.change('popup.p1.doc', { kind: 'sort', options: options(2) });
    expect(page.sent('native_surface_fit')).toEqual([{ height: 520 }, { height: 320 }]);
    expect(page.sent('shell_window')).toEqual([]);
  });
});

// Hiding the window, writing the answer and closing, in the order the page did them.
function answerOrder(p: Page): string[] {
  return p.bridge.calls.flatMap((c) => {
    const args = c.args as { op?: string; key?: string };
    if (c.cmd === 'shell_window' && args.op === 'hide') return ['hide'];
    if (c.cmd === 'shared_state_set' && args.key?.endsWith('.action')) return [c.cmd];
    return c.cmd === 'native_popup_close' ? [c.cmd] : [];
  });
}

describe('popup page', () => {
  const EVIL = '<img src=x onerror="window.__popupPwned=1">';

  test('a title, note and option written as markup show as that text and run nothing', async () => {
    page = await bootPage('?panel=popup&id=p1&embedded=1', {
      'popup.p1.doc': {
        kind: 'select',
        title: EVIL,
        note: EVIL,
        options: [{ value: EVIL, label: EVIL }],
      },
    });
    await settle();
    expect(page.root.querySelector('.popup-title')?.textContent).toBe(EVIL);
    expect(page.root.querySelector('.popup-note')?.textContent).toBe(EVIL);
    expect(page.root.querySelector('.popup-label')?.textContent).toBe(EVIL);
    expect(page.root.querySelector('img')).toBeNull();
    expect((window as { __popupPwned?: number }).__popupPwned).toBeUndefined();
  });

  test('choosing in a select list answers and closes', async () => {
    page = await bootPage('?panel=popup&id=p1&embedded=1', {
      'popup.p1.doc': {
        kind: 'select',
        options: [
          { value: 'a', label: 'Alpha' },
          { value: 'b', label: 'Beta' },
        ],
        selected: ['b'],
      },
    });
    const buttons = page.root.querySelectorAll('.popup-option');
    expect([...buttons].map((b) => b.textContent)).toEqual(['Alpha', '✓Beta']);
    await click(buttons[0]);
    expect(answerOrder(page)).toEqual(['shared_state_set', 'native_popup_close']);
    const [answer] = page.written('popup.p1.action') as PopupAction[];
    expect(answer).toMatchObject({ action: 'select', value: 'a' });
    expect(answer?.seq).toMatch(/^[0-9a-f-]{36}$/);
    expect(page.sent('native_popup_close')).toEqual([{ id: 'p1' }]);
  });

  test('in a window of its own it sets its title, shows itself once, and hides before closing', async () => {
    page = await bootPage('?panel=popup&id=p1', {
      'popup.p1.doc': { kind: 'select', title: 'Storey', options: [{ value: 1, label: 'L1' }] },
    });
    expect(page.sent('shell_window')).toEqual([
      { op: 'set_title', title: 'Quovix — Storey' },
      { op: 'show' },
      { op: 'focus' },
    ]);
    await page.change('popup.p1.doc', { kind: 'select', title: 7, options: [{ value: 1 }] });
    expect(page.sent('shell_window').slice(3)).toEqual([{ op: 'set_title', title: 'Quovix' }]);
    expect(page.sent('native_surface_fit')).toEqual([]);

    await click(page.root.querySelector('.popup-option'));
    expect(answerOrder(page)).toEqual(['hide', 'shared_state_set', 'native_popup_close']);
  });

  test('a sort popup sends keys and directions and stays open', async () => {
    page = await bootPage('?panel=popup&id=s1&embedded=1', {
      'popup.s1.doc': { kind: 'sort', options: [{ value: 'name', label: 'Name' }] },
    });
    await click(page.root.querySelector('.popup-option'));
    await click(page.root.querySelector('[data-sort-dir="desc"]'));
    expect(page.root.querySelector('[data-sort-dir="asc"]')?.textContent).toBe('A → Z');
    expect(
      (page.written('popup.s1.action') as PopupAction[]).map((a) => [a.action, a.value]),
    ).toEqual([
      ['key', 'name'],
      ['dir', 'desc'],
    ]);
    expect(page.sent('native_popup_close')).toEqual([]);
  });

  test('more than 8 options get a search field; nothing matching says so', async () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ value: i, label: `Wall ${i}` }));
    page = await bootPage('?panel=popup&id=m1&embedded=1', {
      'popup.m1.doc': { kind: 'multi', options: many },
    });
    const search = page.root.querySelector<HTMLInputElement>('input.popup-search');
    expect(search?.placeholder).toBe('Search…');
    await act(async () => {
      search!.value = 'wall 3';
      search!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect([...page.root.querySelectorAll('.popup-label')].map((l) => l.textContent)).toEqual([
      'Wall 3',
    ]);
    await click(page.root.querySelector('.popup-option'));
    expect(page.sent('native_popup_close')).toEqual([]);
    await act(async () => {
      search!.value = 'door';
      search!.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(page.root.querySelector('.popup-empty')?.textContent).toBe('Nothing to choose');
  });

  test('eight options have no search field', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => ({ value: i, label: `${i}` }));
    page = await bootPage('?panel=popup&id=m1&embedded=1', {
      'popup.m1.doc': { kind: 'multi', options: eight },
    });
    expect(page.root.querySelector('input.popup-search')).toBeNull();
  });

  test('Escape and the close button close the popup', async () => {
    page = await bootPage('?panel=popup&id=p1&embedded=1', { 'popup.p1.doc': { kind: 'multi' } });
    keyDown('Escape');
    await click(page.root.querySelector('[data-popup-close]'));
    expect(page.sent('native_popup_close')).toEqual([{ id: 'p1' }, { id: 'p1' }]);
  });

  test('an inspection lists each result, and says so while it is loading', async () => {
    page = await bootPage('?panel=popup&id=i1&embedded=1', {
      'popup.i1.doc': { kind: 'inspection', title: 'Why' },
    });
    expect(page.root.querySelector('.popup-empty')?.textContent).toBe('Checking the rules…');
    await page.change('popup.i1.doc', {
      kind: 'inspection',
      inspection: [
        { passed: true, id: 12, rule: 'Type is IfcWall', actual: 'IfcWall' },
        { passed: false, id: 12, rule: 'Height > 3', actual: '2.5' },
      ],
    });
    expect(
      [...page.root.querySelectorAll('.popup-inspection li')].map((l) => l.textContent),
    ).toEqual(['✓ #12Type is IfcWallActual: IfcWall', '✗ #12Height > 3Actual: 2.5']);
    // The page names its kind and its close button as every surface does, for the checks.
    expect(page.root.querySelector('[data-native-popup=inspection]')).not.toBeNull();
    await click(page.root.querySelector('[data-native-popup] [data-surface-close]'));
    expect(page.sent('native_popup_close')).toEqual([{ id: 'i1' }]);
  });

  test('presets: apply, rename, export, remove with confirmation, save and export all', async () => {
    page = await bootPage('?panel=popup&id=r1&embedded=1', {
      'popup.r1.doc': {
        kind: 'presets',
        presets: [{ id: 'p-a', name: 'Walls' }],
        strings: { namePlaceholder: 'Name it', confirm: 'OK', remove: 'Drop' },
        canSave: false,
      },
    });
    const root = page.root;
    const nameField = root.querySelector<HTMLInputElement>('.popup-preset-name')!;
    const submit = root.querySelector<HTMLButtonElement>('[data-preset-submit]')!;
    expect(root.querySelector('input.popup-search')).not.toBeNull();
    expect(nameField.placeholder).toBe('Name it');
    expect(submit.textContent).toBe('OK');
    const type = async (text: string) =>
      act(async () => {
        nameField.value = text;
        nameField.dispatchEvent(new Event('input', { bubbles: true }));
      });
    // Without canSave a new name cannot be saved; an empty name never.
    await type('New');
    expect(submit.disabled).toBe(true);

    await click(root.querySelector('.popup-preset-apply'));
    await click(root.querySelector('[data-preset-rename]'));
    expect(nameField.value).toBe('Walls');
    await type('Walls 2');
    expect(submit.disabled).toBe(false);
    await click(submit);
    await click(root.querySelector('[data-preset-export]'));
    await click(root.querySelector('[data-preset-remove]'));
    expect(root.querySelector('[data-preset-remove-confirm]')?.textContent).toBe('OK');
    await click(root.querySelector('[data-preset-remove-confirm]'));
    await click(root.querySelector('[data-preset-export-all]'));

    const answers = page.written('popup.r1.action') as PopupAction[];
    expect(answers.map((a) => [a.action, a.value])).toEqual([
      ['apply', 'p-a'],
      ['rename', JSON.stringify({ id: 'p-a', name: 'Walls 2' })],
      ['export', 'p-a'],
      ['remove', 'p-a'],
      ['export', undefined],
    ]);
    expect('value' in answers[4]!).toBe(false);

    await page.change('popup.r1.doc', { kind: 'presets', presets: [], canSave: true });
    await type('Doors');
    await click(root.querySelector('[data-preset-submit]'));
    const saved = (page.written('popup.r1.action') as PopupAction[]).at(-1)!;
    expect(saved.action).toBe('save');
    expect(JSON.parse(saved.value as string)).toMatchObject({ name: 'Doors' });
  });

  test('presets: an imported file is sent as text; a read failure shows below', async () => {
    page = await bootPage('?panel=popup&id=r1&embedded=1', {
      'popup.r1.doc': { kind: 'presets', presets: [] },
    });
    const input = page.root.querySelector<HTMLInputElement>('[data-preset-file]')!;
    const choose = async (file: File) =>
      act(async () => {
        Object.defineProperty(input, 'files', { value: [file], configurable: true });
        input.dispatchEvent(new Event('change', { bubbles: true }));
        await settle();
      });
    await choose(new File(['{"version":1}'], 'p.json'));
    const broken = new File(['x'], 'bad.json');
    broken.text = () => Promise.reject(new Error('permission denied'));
    await choose(broken);
    expect(
      (page.written('popup.r1.action') as PopupAction[]).map((a) => [a.action, a.value]),
    ).toEqual([['import', '{"version":1}']]);
    expect(page.root.querySelector('.popup-error')?.textContent).toBe(
      'Could not read the file: permission denied',
    );
  });
});
