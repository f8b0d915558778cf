// No control that the default layouts show calls a command that stands in for later work: every
// visible, enabled button, menu entry and tool strip entry of each layout page is pressed (again
// for what pressing opens), and the commands sent are checked against the command table.

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'preact/test-utils';
import { boot, type Booted } from '../src/shell/boot';
import { COMMANDS } from '../src/platform/command_list';
import { LAYOUT_ROLES } from '../src/shell/roles';
import { TOOLS } from '../src/shell/tools/tool_state';
import { commandsBuilt, standingInCommands, treatAsBuilt } from '../src/platform/stand_in_commands';
import { STAND_IN_SERVICES, STAND_IN_TABLES, STAND_IN_VIEWS } from '../src/panels/pending/standins';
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
    const later = standingInCommands();
    expect(later.size).toBeGreaterThan(0);
    for (const [cmd, work] of later) expect(LATER_WORK, cmd).toContain(work);
    // The map is exactly the table's marked rows.
    expect([...later.keys()]).toEqual(COMMANDS.filter((c) => 'standIn' in c).map((c) => c.name));
  });

  test('every placeholder view, table and service of the page names its later work', () => {
    const entries = [...STAND_IN_VIEWS, ...STAND_IN_TABLES, ...STAND_IN_SERVICES];
    for (const e of entries) expect(LATER_WORK, e.id).toContain(e.later);
  });

  test('a command treated as built counts as built only until the test lets go', () => {
    expect(commandsBuilt('ping')).toBe(true);
    expect(commandsBuilt('ping', 'native_edit_undo')).toBe(false);
    const restore = treatAsBuilt(['native_edit_undo']);
    expect(commandsBuilt('native_edit_undo')).toBe(true);
    restore();
    expect(commandsBuilt('native_edit_undo')).toBe(false);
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
  });

  // The main window of the web viewer mode (without WebGPU here: its frame and open buttons).
  test('the main window', async () => {
    await bootLayout('main', '', 'main');
    const labels = await pressEverything();
    expect(labels.length).toBeGreaterThan(0);
    const later = standingInCommands();
    expect(bridge!.calls.map((c) => c.cmd).filter((c) => later.has(c))).toEqual([]);
  });

  // The tool windows the tool strip opens.
  test.each(TOOLS.map((t) => [t]))('the %s tool window', async (tool) => {
    await bootLayout('tool', `&tool=${tool}`);
    await pressEverything();
    const later = standingInCommands();
    const called = [...new Set(bridge!.calls.map((c) => c.cmd))];
    expect(called.filter((c) => later.has(c))).toEqual([]);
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
