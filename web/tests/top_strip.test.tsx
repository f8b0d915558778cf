import { afterEach, beforeEach, describe, expect, onTestFinished, test, vi } from 'vitest';
import { treatAsBuilt } from '../src/platform/stand_in_commands';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { resetEditState } from '../src/platform/edit_state';
import { resetHubKeys } from '../src/platform/hub_keys';
import {
  confirmDialog,
  inPageConfirm,
  setConfirmDialog,
  windowConfirm,
} from '../src/platform/ui/confirm_dialog';
import { SHARED_PANEL_IDS } from '../src/platform/dock/dock_state';
import { OPEN_FILTERS, openRequest } from '../src/shell/layout/open_files';
import { TopStrip, topFileName } from '../src/shell/layout/TopStrip';
import { sharedState } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { callsOf, mountStrip, nativeChange, setsOf, type Replies } from './strip_pages';

let bridge: FakeBridge | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  window.history.replaceState(null, '', '/?panel=top');
});

afterEach(() => {
  render(null, root);
  root.remove();
  resetEditState();
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
  window.history.replaceState(null, '', '/');
  document.body.innerHTML = '';
});

const mount = async (replies: Replies = {}, snapshot: Record<string, unknown> = {}) => {
  bridge = await mountStrip('native-app-top', <TopStrip />, root, replies, snapshot);
};
const calls = (cmd: string) => callsOf(bridge, cmd);
const sets = (key: string) => setsOf(bridge, key);

async function click(selector: string): Promise<void> {
  const el = root.querySelector<HTMLElement>(selector);
  if (!el) throw new Error(`no ${selector}`);
  await act(async () => {
    el.click();
  });
  await act(() => settle());
}

const hubChange = (key: string, value: unknown, rev = 5) => nativeChange(bridge!, key, value, rev);

describe('opening files', () => {
  test.each([
    [['/m/a.ifc', '/m/site.quovixfed.json', '/m/b.ifc'], true, ['/m/site.quovixfed.json'], false],
    [['/m/a.ifc', '/m/B.JSON'], false, ['/m/B.JSON'], false],
    [['/m/a.ifc', '/m/b.glb'], true, ['/m/a.ifc', '/m/b.glb'], true],
    [['', '/m/a.ifc'], false, ['/m/a.ifc'], false],
  ])('%j with add %s asks for %j, add %s', (paths, add, sent, sentAdd) => {
    expect(openRequest(paths, add)).toEqual({ paths: sent, add: sentAdd });
  });

  test('nothing to open is no request', () => {
    expect(openRequest([], false)).toBeNull();
  });

  test('the files the program started with open at once, replacing the scene', async () => {
    await mount({ layout_auto_open: ['/m/start.ifc'] });
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/start.ifc'], add: false, hiddenPaths: [] },
    ]);
  });

  test('the page hook opens like Open: an IFC and a setup file open only the setup', async () => {
    await mount({ layout_auto_open: [] });
    expect(calls('native_open_paths')).toEqual([]);
    await act(async () => {
      window.__quovixNativeOpenPaths?.(['/m/a.ifc', '/m/site.quovixfed.json']);
    });
    await settle();
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/site.quovixfed.json'], add: false, hiddenPaths: [] },
    ]);
  });

  test.each([
    [undefined, false],
    [false, false],
    [true, true],
    ['true', false], // only a real true adds
  ])('the page hook with add %j asks for add %s', async (add, sent) => {
    await mount({ layout_auto_open: [] });
    await act(async () => {
      window.__quovixNativeOpenPaths?.(['/m/a.ifc', 7, '/m/b.glb'], add);
    });
    await settle();
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/a.ifc', '/m/b.glb'], add: sent, hiddenPaths: [] },
    ]);
  });

  test('a dropped setup still opens alone, replacing the scene, even when asked to add', async () => {
    await mount({ layout_auto_open: [] });
    await act(async () => {
      window.__quovixNativeOpenPaths?.(['/m/a.ifc', '/m/site.quovixfed.json'], true);
    });
    await settle();
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/site.quovixfed.json'], add: false, hiddenPaths: [] },
    ]);
  });

  test('Open asks the dialog with the four filters; Add adds what was chosen', async () => {
    const chosen = [['/m/a.ifc', '/m/fed.json'], ['/m/c.ifc', '/m/d.las'], null];
    await mount({ shell_open_dialog: () => chosen.shift() });
    await click('[data-top-open]');
    await click('[data-top-add]');
    await click('[data-top-add]');
    expect(calls('shell_open_dialog')).toEqual([
      { title: 'Open models', multiple: true, filters: OPEN_FILTERS },
      { title: 'Add models', multiple: true, filters: OPEN_FILTERS },
      { title: 'Add models', multiple: true, filters: OPEN_FILTERS },
    ]);
    expect(OPEN_FILTERS.map((f) => f.name)).toEqual([
      'Models, scans and federation',
      'IFC',
      'glTF',
      'Point clouds',
    ]);
    expect(calls('native_open_paths')).toEqual([
      { paths: ['/m/fed.json'], add: false, hiddenPaths: [] },
      { paths: ['/m/c.ifc', '/m/d.las'], add: true, hiddenPaths: [] },
    ]);
  });

  test('a refused open is posted as "Project not opened: ", an error that stays', async () => {
    await mount({
      shell_open_dialog: ['/m/a.ifc'],
      native_open_paths: new Error('No model opened. a.ifc is empty'),
    });
    await click('[data-top-open]');
    expect(calls('notice_post')).toEqual([
      { text: 'Project not opened: No model opened. a.ifc is empty', level: 'error' },
    ]);
  });
});

describe('the bar', () => {
  test.each([
    [[], ''],
    [['A.ifc'], 'A.ifc'],
    [['A.ifc', 'B.ifc', 'C.ifc'], 'A.ifc +2'],
  ])('models %j are named %s', (names, text) => {
    expect(topFileName(names)).toBe(text);
  });

  test('the file name follows the hub’s models and is shown as text', async () => {
    const evil = '<img src=x onerror=alert(1)>.ifc';
    await mount({}, { models: [{ name: evil }, { name: 'B.ifc' }] });
    const name = root.querySelector('[data-top-file-name]')!;
    expect(name.textContent).toBe(`${evil} +1`);
    expect(name.querySelector('img')).toBeNull();
  });

  test('export opens the export window, is busy while it runs, and posts a failure', async () => {
    await mount({ export_window_open: new Error('Unknown in-app surface') });
    await click('[data-top-export]');
    expect(calls('export_window_open')).toHaveLength(1);
    expect(calls('notice_post')).toEqual([
      { text: 'Export window not opened: Unknown in-app surface' },
    ]);
    await hubChange('export.window.status', { busy: true });
    expect(root.querySelector<HTMLButtonElement>('[data-top-export]')!.disabled).toBe(true);
  });

  test('panel toggles open a panel on its side and close it again', async () => {
    await mount({}, { 'dock.left': 'tree' });
    const tree = root.querySelector('[data-top-panel="tree"]')!;
    expect(tree.getAttribute('aria-pressed')).toBe('true');
    await click('[data-top-panel="filter"]');
    await click('[data-top-panel="properties"]');
    await click('[data-top-panel="filter"]');
    expect(sets('dock.left')).toEqual(['filter', null]);
    expect(sets('dock.right')).toEqual(['properties']);
    expect(
      [...root.querySelectorAll('[data-top-panel]')].map((b) => b.getAttribute('data-top-panel')),
    ).toEqual(['tree', 'properties', ...SHARED_PANEL_IDS]);
  });

  test('undo and redo follow the edit document and send the edit commands', async () => {
    onTestFinished(treatAsBuilt(['native_edit_undo', 'native_edit_redo', 'native_edit_snapshot']));
    const doc = { deleted: [], undoDepth: 0, redoDepth: 0, request: null, revision: 3 };
    await mount(
      {
        native_edit_snapshot: { ...doc, undoDepth: 2, snapshot: {} },
        native_edit_undo: { ...doc, undoDepth: 1, redoDepth: 1, revision: 4 },
      },
      { 'native.edits': doc },
    );
    const undo = root.querySelector<HTMLButtonElement>('[data-native-undo]')!;
    expect(undo.title).toBe('Undo (Ctrl+Z)');
    expect(root.querySelector<HTMLButtonElement>('[data-top-redo]')!.title).toBe('Redo (Ctrl+Y)');
    expect(undo.disabled).toBe(true);
    await hubChange('native.edits', { ...doc, undoDepth: 2 });
    expect(undo.disabled).toBe(false);
    await click('[data-native-undo]');
    expect(calls('native_edit_undo')).toEqual([{ revision: 3 }]);
    expect(root.querySelector<HTMLButtonElement>('[data-top-redo]')!.disabled).toBe(false);
  });

  test('markup reports its toggle’s rectangle first, then again only when the layout moved it', async () => {
    await mount();
    const markup = root.querySelector<HTMLInputElement>('[data-native-markup]')!;
    // The switch's whole box anchors the window, not the small checkbox in it.
    const toggle = markup.closest('label')!;
    let rect = { left: 600, top: 8, width: 90, height: 32 };
    toggle.getBoundingClientRect = () =>
      ({ ...rect, x: rect.left, y: rect.top, right: 0, bottom: 0, toJSON: () => ({}) }) as DOMRect;
    await click('[data-native-markup]');
    const order = bridge!
      .names()
      .filter((n) => n === 'native_tool_popup_anchor' || n === 'shared_state_set');
    expect(order).toEqual(['native_tool_popup_anchor', 'shared_state_set']);
    expect(sets('markup')).toEqual([{ enabled: true }]);
    expect([markup.type, markup.checked]).toEqual(['checkbox', true]);

    window.dispatchEvent(new Event('resize'));
    rect = { left: 580, top: 8, width: 90, height: 32 };
    window.dispatchEvent(new Event('resize'));
    window.dispatchEvent(new Event('resize'));
    await settle();
    expect(calls('native_tool_popup_anchor')).toEqual([
      { tool: 'markup', anchor: { x: 600, y: 8, width: 90, height: 32 } },
      { tool: 'markup', anchor: { x: 580, y: 8, width: 90, height: 32 } },
    ]);

    // Switched off elsewhere: the layout is no longer followed.
    await hubChange('markup', { enabled: false });
    rect = { left: 10, top: 8, width: 90, height: 32 };
    window.dispatchEvent(new Event('resize'));
    await settle();
    expect(calls('native_tool_popup_anchor')).toHaveLength(2);
  });

  test('markup switched before the hub’s document arrived keeps the shapes in it', async () => {
    let deliver: (snapshot: unknown) => void = () => {};
    bridge = installBridge((cmd) =>
      cmd === 'shared_state_snapshot' ? new Promise((resolve) => (deliver = resolve)) : null,
    );
    await act(async () => {
      render(<TopStrip />, root);
    });
    await click('[data-native-markup]');
    expect(sets('markup')).toEqual([]);
    deliver({ markup: { rev: 4, value: { enabled: false, items: [{ id: 'a' }] } } });
    await act(() => settle());
    expect(sets('markup')).toEqual([{ enabled: true, items: [{ id: 'a' }] }]);
  });

  test('measuring asks the renderer for the measure tool and shows the mode it reports', async () => {
    await mount();
    await click('[data-native-measure]');
    expect(calls('native_tool_popup_anchor')).toHaveLength(1);
    expect(calls('native_spike_tool')).toEqual([{ action: 'measure' }]);
    const box = root.querySelector<HTMLInputElement>('[data-native-measure]')!;
    // The click only asks: the switch shows measuring once the renderer reports the mode.
    expect([box.type, box.checked]).toEqual(['checkbox', false]);
    await hubChange('native.navMode', 'measure');
    expect(box.checked).toBe(true);
    await click('[data-native-measure]');
    expect(box.checked).toBe(true);
    expect(calls('native_spike_tool')).toEqual([{ action: 'measure' }, { action: 'select' }]);
    // Measuring switched precise mode on; switching it off leaves precise mode as it is.
    expect(sets('precise')).toEqual([true]);
  });

  test('the theme toggle switches the theme and tells the hub', async () => {
    document.documentElement.dataset.theme = 'light';
    await mount();
    await click('[data-top-theme]');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(sets('theme')).toEqual(['dark']);
  });
});

describe('the question dialog', () => {
  test('the in-page dialog shows its texts as text; Escape keeps waiting', async () => {
    const answer = inPageConfirm({
      title: '<b>t</b>',
      body: '<img src=x onerror=alert(1)>',
      confirmLabel: 'Stop loading',
      cancelLabel: 'Keep waiting',
    });
    const dialog = document.querySelector('.confirm-dialog')!;
    expect(dialog.querySelector('h2')!.textContent).toBe('<b>t</b>');
    expect(dialog.querySelector('img, b')).toBeNull();
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      'Keep waiting',
      'Stop loading',
    ]);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(await answer).toBe(false);
    expect(document.querySelector('.confirm-dialog')).toBeNull();
  });

  test('the in-page dialog confirms with its confirm button', async () => {
    const answer = inPageConfirm({ title: 'T', body: 'B', confirmLabel: 'Stop', cancelLabel: 'W' });
    document.querySelector<HTMLButtonElement>('.confirm-danger')!.click();
    expect(await answer).toBe(true);
  });

  test('a strip too low for it asks through window.confirm, naming the confirming answer', async () => {
    const ask = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const height = vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(48);
    const request = { title: 'T', body: 'B', confirmLabel: 'Stop loading', cancelLabel: 'W' };
    expect(await confirmDialog(request)).toBe(true);
    expect(ask).toHaveBeenCalledWith('T\n\nB\n\nStop loading?');
    height.mockRestore();
    expect(await windowConfirm(request)).toBe(true);
    const restore = setConfirmDialog(() => Promise.resolve(false));
    expect(await confirmDialog(request)).toBe(false);
    restore();
  });
});
