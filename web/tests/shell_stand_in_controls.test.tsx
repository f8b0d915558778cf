// No control that the default layouts show calls a command that stands in for later work: every
// visible, enabled button, menu entry and tool strip entry of each layout page is pressed (again
// for what pressing opens), and the commands sent are checked against the command table. Nor
// does any text they show promise what a stand-in does not do: no "the NAME panel" that the
// rails do not offer built, no confirmation of a removal the edit store cannot make.

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'preact/test-utils';
import { boot, type Booted } from '../src/shell/boot';
import { COMMANDS } from '../src/platform/command_list';
import { LAYOUT_ROLES } from '../src/shell/roles';
import { TOOLS } from '../src/shell/tools/tool_state';
import { commandsBuilt, standingInCommands, treatAsBuilt } from '../src/platform/stand_in_commands';
import type { CommandName } from '../src/platform/command_list';
import {
  STAND_IN_SERVICES,
  STAND_IN_TABLES,
  STAND_IN_VIEWS,
  standInFor,
} from '../src/panels/pending/standins';
import { PANEL_TITLE_KEY } from '../src/platform/dock/dock_state';
import { notice } from '../src/platform/features/notice/state';
import { selectionStore } from '../src/data/stores/selection';
import { CanvasTools } from '../src/shell/host/canvas_tools';
import { CanvasToolbar } from '../src/shell/host/CanvasToolbar';
import { DeleteDialog } from '../src/viewer/selection/DeleteDialog';
import { cancelDeletion } from '../src/viewer/selection/delete';
import { SunSkyPanel } from '../src/viewer/sun/SunSkyPanel';
import { SunStore } from '../src/viewer/sun/store';
import { en } from '../src/translations/en';
import { t } from '../src/translations';
import { render } from 'preact';
import { installBridge, settle, type FakeBridge } from './fake_bridge';
import { encodeStore } from './native_reader_encode';

// The later work the program leaves to later issues; every stand-in names one of them.
const LATER_WORK = new Set([
  'self-update',
  'point clouds',
  'point clouds: check and probe',
  'automation control server',
  'editing: edit log and edit sessions',
  'export and schema conversion',
  'clash',
  'BIM panels: BCF views and topics',
  'element mesh simplification',
  'dock registry, marketplace and plugin panels',
  'automation: tool host and MCP relay',
  'BIM panels: element labels',
  'BIM panels: clash client and panel',
  'BIM panels: structure editor',
  'BIM panels: structure editor and data-dictionary lookup',
  'BIM panels: colorize and bulk assignment',
  'BIM panels: IDS validation',
  'BIM panels: tables, pivots and charts',
  'BIM panels: export panel and routes',
  'BIM panels: edit store and edit overlay',
  'web viewer markup and annotations',
  'Gaussian splats: a source and its storage',
]);

const MODEL = {
  id: 'm0',
  scene: 1,
  name: 'a.ifc',
  path: '/m/a.ifc',
  offset: 0,
  maxExpressId: 99,
  reservedMaxExpressId: 99,
  fileSizeMb: 1,
  revision: 0,
  tag: '',
  hiddenOnLoad: false,
  layers: [],
  modelIndex: 0,
};

// A hub with a model open, so that the controls a loaded model enables are there to press.
const HUB: Record<string, unknown> = {
  'models.registry': [MODEL],
  'dock.left': 'tree',
  'dock.right': 'properties',
  'native.edits': { deleted: [], undoDepth: 2, redoDepth: 1, request: null, revision: 3 },
};

let bridge: FakeBridge | null = null;
let page: Booted | null = null;
let root: HTMLElement;

beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  window.localStorage.clear();
});

afterEach(() => {
  page?.dispose();
  page = null;
  bridge?.uninstall();
  bridge = null;
  root.remove();
  window.localStorage.clear();
});

async function bootLayout(
  panel: string,
  query = '',
  label?: string,
  hub: Record<string, unknown> = {},
): Promise<void> {
  const snapshot = Object.fromEntries(
    Object.entries({ ...HUB, ...hub }).map(([k, v]) => [k, { rev: 1, value: v }]),
  );
  bridge = installBridge(
    (cmd) => {
      if (cmd === 'shared_state_snapshot') return snapshot;
      if (cmd === 'get_native_store') return encodeStore({}).buffer;
      return null;
    },
    label ?? `native-renderer-${panel}`,
  );
  await act(async () => {
    page = boot({ root, search: `?panel=${panel}${query}` });
    await page.ready;
  });
  await act(() => settle());
}

function shown(el: HTMLElement): boolean {
  for (let e: HTMLElement | null = el; e; e = e.parentElement) {
    if (e.hidden || e.style.display === 'none' || e.getAttribute('aria-hidden') === 'true')
      return false;
  }
  return !(el as HTMLButtonElement).disabled && el.getAttribute('aria-disabled') !== 'true';
}

const CONTROLS = 'button, [role="menuitem"], [role="tab"], [role="option"], summary, a[href]';

// "the Georeferencing panel", "the Clash detection panel": a text that sends the user to a panel
// by its title.
const PANEL_REFERENCE = /\bthe ((?:\p{Lu}[\p{L}&-]*\s+)(?:[\p{L}&-]+\s+)*)panel\b/gu;

/** The titles of the rail panels a user can open and use: offered, and no placeholder. */
function builtPanelTitles(): Set<string> {
  return new Set(
    Object.entries(PANEL_TITLE_KEY)
      .filter(([id]) => standInFor(id) === null)
      .map(([, key]) => t(key)),
  );
}

/** The texts that tell what a stand-in would do, with the stand-in: shown, they promise it. */
const STAND_IN_PROMISES: readonly { key: string; standIn: string }[] = [];

/** The panels `text` names by title that the rails do not offer built. */
function missingPanels(text: string): string[] {
  const built = builtPanelTitles();
  return [...text.matchAll(PANEL_REFERENCE)]
    .map((m) => m[1]!.trim())
    .filter((name) => !built.has(name))
    .map((name) => `the ${name} panel`);
}

/** What a page's `text` promises that the program does not keep: panels it does not have
 *  built, and the texts of stand-in features. */
function brokenPromises(text: string): string[] {
  const standIns = new Set(STAND_IN_SERVICES.map((e) => e.id));
  const features = STAND_IN_PROMISES.filter(
    (p) => standIns.has(p.standIn) && text.includes(t(p.key)),
  ).map((p) => p.key);
  return [...missingPanels(text), ...features];
}

function englishTexts(node: object, prefix = ''): [string, string][] {
  return Object.entries(node).flatMap(([k, v]): [string, string][] =>
    typeof v === 'string' ? [[prefix + k, v]] : englishTexts(v as object, `${prefix}${k}.`),
  );
}

/** Presses every visible control once, then what the presses revealed, until nothing is new. */
async function pressEverything(): Promise<string[]> {
  const pressed = new Set<Element>();
  const labels: string[] = [];
  for (let round = 0; round < 6; round++) {
    const fresh = [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter(
      (el) => !pressed.has(el) && el.isConnected && shown(el),
    );
    if (fresh.length === 0) break;
    for (const el of fresh) {
      if (!el.isConnected || !shown(el)) continue;
      pressed.add(el);
      labels.push(el.getAttribute('aria-label') ?? el.textContent?.trim() ?? el.tagName);
      await act(async () => {
        el.click();
        await settle();
      });
    }
  }
  return labels;
}

describe('the stand-in registry as the page reads it', () => {
  test('every standing-in command names later work the program leaves to later issues', () => {
    // Empty once every command's body is built.
    const later = standingInCommands();
    for (const [cmd, work] of later) expect(LATER_WORK, cmd).toContain(work);
    // The map is exactly the table's marked rows.
    expect([...later.keys()]).toEqual(COMMANDS.filter((c) => 'standIn' in c).map((c) => c.name));
  });

  test('every placeholder view, table and service of the page names its later work', () => {
    const entries = [...STAND_IN_VIEWS, ...STAND_IN_TABLES, ...STAND_IN_SERVICES];
    for (const e of entries) expect(LATER_WORK, e.id).toContain(e.later);
  });

  test('a command treated as built counts as built only until the test lets go', () => {
    expect(commandsBuilt('ping', 'native_demesh')).toBe(true);
    // With every body built there is no standing-in command left to treat as built.
    const standing = [...standingInCommands().keys()][0] as CommandName | undefined;
    if (standing === undefined) return;
    expect(commandsBuilt('ping', standing)).toBe(false);
    const restore = treatAsBuilt([standing]);
    expect(commandsBuilt(standing)).toBe(true);
    restore();
    expect(commandsBuilt(standing)).toBe(false);
  });
});

describe('no visible control of a default layout calls a standing-in command', () => {
  test.each(LAYOUT_ROLES.map((r) => [r]))('the %s page', async (panel) => {
    await bootLayout(panel);
    const labels = await pressEverything();
    expect(labels.length, 'the page shows controls to press').toBeGreaterThan(0);
    const later = standingInCommands();
    const called = [...new Set(bridge!.calls.map((c) => c.cmd))];
    expect(called.filter((c) => later.has(c))).toEqual([]);
    expect(brokenPromises(root.textContent ?? '')).toEqual([]);
  });

  // The main window of the web viewer mode (without WebGPU here: its frame and open buttons).
  test('the main window', async () => {
    await bootLayout('main', '', 'main');
    const labels = await pressEverything();
    expect(labels.length).toBeGreaterThan(0);
    const later = standingInCommands();
    expect(bridge!.calls.map((c) => c.cmd).filter((c) => later.has(c))).toEqual([]);
    expect(brokenPromises(root.textContent ?? '')).toEqual([]);
  });

  // The tool windows the tool strip opens.
  test.each(TOOLS.map((t) => [t]))('the %s tool window', async (tool) => {
    await bootLayout('tool', `&tool=${tool}`);
    await pressEverything();
    const later = standingInCommands();
    const called = [...new Set(bridge!.calls.map((c) => c.cmd))];
    expect(called.filter((c) => later.has(c))).toEqual([]);
    expect(brokenPromises(root.textContent ?? '')).toEqual([]);
  });

  // Measure, pressed in the top bar or the tool strip, puts the renderer in measure mode and opens
  // the markup window: what it shows then is the measuring controls, no placeholder.
  test.each([
    ['top', '[data-native-measure]'],
    ['tools', '[data-native-measure]'],
  ])('Measure in the %s strip opens a window without a stand-in', async (strip, selector) => {
    await bootLayout(strip);
    await act(async () => {
      root.querySelector<HTMLElement>(selector)!.click();
      await settle();
    });
    expect(bridge!.calls.filter((c) => c.cmd === 'native_spike_tool').map((c) => c.args)).toEqual([
      { action: 'measure' },
    ]);
    page?.dispose();
    bridge?.uninstall();
    root.innerHTML = '';
    await bootLayout('tool', '&tool=markup', undefined, { 'native.navMode': 'measure' });
    expect(root.querySelector('[data-tool-controls="measure"]')).not.toBeNull();
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    const labels = await pressEverything();
    expect(labels.length, 'the measuring controls are there to press').toBeGreaterThan(10);
    const later = standingInCommands();
    const called = [...new Set(bridge!.calls.map((c) => c.cmd))];
    expect(called.filter((c) => later.has(c))).toEqual([]);
    expect(root.querySelector('[data-stand-in]')).toBeNull();
  });

  test('the checker sees a stand-in when a control that calls one is shown', async () => {
    // The top strip's undo calls a standing-in command once it is shown: the check must see it.
    const restore = treatAsBuilt(['native_edit_undo', 'native_edit_redo', 'native_edit_snapshot']);
    try {
      await bootLayout('top');
      await pressEverything();
      expect(bridge!.calls.map((c) => c.cmd)).toContain('native_edit_undo');
    } finally {
      restore();
    }
  });
});

describe('no text promises what a stand-in does not do', () => {
  test('the checker sees a panel that is missing or a placeholder, and a stand-in text', () => {
    expect(brokenPromises('Set a location in the Georeferencing panel for a real sun.')).toEqual([
      'the Georeferencing panel',
    ]);
    // The structure editor is built now.
    expect(brokenPromises('Open the Structure editor panel to review.')).toEqual([]);
    // The labels panel is built now.
    expect(brokenPromises('Open the Labels panel to review.')).toEqual([]);
    // The clash panel is built: sending the user there keeps its promise.
    expect(brokenPromises('Open the Clash detection panel to review.')).toEqual([]);
    expect(brokenPromises('Pick a rule in the Filters panel, or the right panel.')).toEqual([]);
    // The edit store is built: the confirmation's promise is kept now.
    expect(brokenPromises(`Elements: 3 ${t('delete.body')}`)).toEqual([]);
  });

  test('no English text sends the user to a panel the rails do not offer built', () => {
    const broken = englishTexts(en).flatMap(([key, text]) =>
      missingPanels(text).map((b) => `${key}: ${b}`),
    );
    expect(broken).toEqual([]);
  });

  // The web viewer's canvas tool bar, with every panel it opens (the sun's among them), and its
  // Delete key: nothing there calls a stand-in or says what this build does not do.
  test('the web viewer’s tool bar, its panels and its Delete key', async () => {
    bridge = installBridge(() => null, 'main');
    const tools = new CanvasTools(() => []);
    const store = new SunStore();
    try {
      await act(async () => {
        render(
          <>
            <CanvasToolbar tools={tools} />
            <SunSkyPanel store={store} site={null} />
            <DeleteDialog deps={tools.deleteDeps} />
          </>,
          root,
        );
        await settle();
      });
      const labels = await pressEverything();
      expect(labels.length, 'the tool bar shows controls to press').toBeGreaterThan(5);
      const later = standingInCommands();
      expect(bridge.calls.map((c) => c.cmd).filter((c) => later.has(c))).toEqual([]);
      expect(
        root.querySelector('[data-sun-note]'),
        'the sun panel explains its arc',
      ).not.toBeNull();
      expect(brokenPromises(root.textContent ?? '')).toEqual([]);

      // Delete with an element selected asks first, with the count of what goes.
      notice.value = null;
      selectionStore.select(7);
      await act(async () => {
        document.body.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true }),
        );
        await settle();
      });
      const dialog = root.querySelector('[data-viewer-delete]');
      expect(dialog?.textContent).toContain('Delete from the model?');
      expect(dialog?.querySelector('.delete-count')?.textContent).toBe('Elements: 1');
      expect(notice.value).toBeNull();
      expect(brokenPromises(root.textContent ?? '')).toEqual([]);
    } finally {
      cancelDeletion();
      selectionStore.clear();
      store.pause();
      await act(async () => render(null, root));
      tools.dispose();
    }
  });
});
