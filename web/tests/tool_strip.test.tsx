import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { hubIdSet, hubValue, NATIVE_TOOLS_DEFAULT } from '../src/platform/hub_keys';
import { ToolStrip } from '../src/shell/layout/ToolStrip';
import { SHARED_STATE_EVENT } from '../src/platform/shared_state';
import { STAND_IN_VIEWS } from '../src/panels/pending/standins';
import { ToolControls } from '../src/shell/tools/ToolControls';
import {
  capturingKeys,
  ClipSync,
  handleNativeKey,
  isolateSelection,
  sectionCommand,
  showAll,
  xraySelection,
} from '../src/shell/tools/tool_state';
import {
  hubHandler as hub,
  installBridge,
  settle,
  type FakeBridge,
  type Handler,
} from './fake_bridge';
import { newRoot, tearDownView } from './view_root';
import { WALK_LIMITS } from '../src/viewer/walk/settings';
import { KEY_ACTIONS } from '../src/platform/bindings/key_bindings';

const LABEL = 'native-app-tools';

let bridge: FakeBridge;
let root: HTMLElement;
let rev = 100;

function sent(cmd: string): unknown[] {
  return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

/** A change made by another web view. */
async function remote(key: string, value: unknown): Promise<void> {
  await act(async () => {
    bridge.emit(SHARED_STATE_EVENT, { key, rev: ++rev, origin: 'native-section', value });
    await settle(2);
  });
}

async function mountStrip(handler: Handler = hub()): Promise<void> {
  bridge = installBridge(handler, LABEL);
  await act(async () => {
    render(<ToolStrip />, root);
    await settle();
  });
}

beforeEach(() => {
  root = newRoot();
});

afterEach(() => {
  tearDownView(root, bridge);
  capturingKeys.value = false;
});

describe('section plane', () => {
  test.each([
    ['side', 25, [1, 0, 0], 0.25],
    ['front', 50, [0, 1, 0], 0.5],
    ['down', 100, [0, 0, 1], 1],
  ])('axis %s at %d sends normal %j and fraction %d', (axis, position, normal, fraction) => {
    expect(
      sectionCommand({ ...NATIVE_TOOLS_DEFAULT, sectionEnabled: true, axis, position }),
    ).toEqual({
      cmd: 'native_spike_oriented_section',
      args: { normal, point: null, caps: true, fraction, flip: false },
    });
  });

  test('an arbitrary plane sends its own normal and point; switched off it clears the plane', () => {
    const picked = {
      ...NATIVE_TOOLS_DEFAULT,
      sectionEnabled: true,
      arbitrary: true,
      normal: [0.6, 0.8, 0],
      point: [1, 2, 3],
      caps: false,
      flipped: true,
    };
    expect(sectionCommand(picked).args).toEqual({
      normal: [0.6, 0.8, 0],
      point: [1, 2, 3],
      caps: false,
      fraction: 0.5,
      flip: true,
    });
    expect(sectionCommand({ ...picked, sectionEnabled: false })).toEqual({
      cmd: 'native_spike_section',
      args: { action: 'clear_plane' },
    });
  });

  test('the tools page sends each section state another view publishes', async () => {
    await mountStrip();
    await remote('native.tools', {
      ...NATIVE_TOOLS_DEFAULT,
      sectionEnabled: true,
      axis: 'side',
      position: 25,
    });
    expect(sent('native_spike_oriented_section')).toEqual([
      { normal: [1, 0, 0], point: null, caps: true, fraction: 0.25, flip: false },
    ]);
    await remote('native.tools', { ...NATIVE_TOOLS_DEFAULT, sectionEnabled: false });
    expect(sent('native_spike_section').at(-1)).toEqual({ action: 'clear_plane' });
  });

  test('the section window moves the plane: side axis, then the position slider', async () => {
    await mountStrip();
    const win = document.createElement('div');
    document.body.appendChild(win);
    await act(async () => {
      render(<ToolControls tool="section" />, win);
      await settle(2);
    });
    await remote('native.tools', { ...NATIVE_TOOLS_DEFAULT, sectionEnabled: true });
    await act(async () => {
      win.querySelector<HTMLButtonElement>('[data-axis="side"]')!.click();
      const slider = win.querySelector<HTMLInputElement>('[data-section-position]')!;
      for (const v of ['40', '30', '25']) {
        slider.value = v;
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await new Promise((r) => requestAnimationFrame(r));
      await settle(2);
    });
    // One plane for the frame, at the last position of the drag.
    expect(
      sent('native_spike_oriented_section').filter(
        (a) => (a as { fraction: number }).fraction !== 0.5,
      ),
    ).toHaveLength(1);
    expect(sent('native_spike_oriented_section').at(-1)).toEqual({
      normal: [1, 0, 0],
      point: null,
      caps: true,
      fraction: 0.25,
      flip: false,
    });
    render(null, win);
    win.remove();
  });
});

describe('clip box', () => {
  const on = (extra: object = {}) => ({ ...NATIVE_TOOLS_DEFAULT, clipEnabled: true, ...extra });
  const off = { ...NATIVE_TOOLS_DEFAULT, clipEnabled: false };

  test('switched on twice without a margin change, the box is fitted only the first time', () => {
    const clip = new ClipSync();
    const calls = [on(), off, on()].map((s) => clip.next(s));
    expect(calls).toEqual([
      { cmd: 'native_spike_clip_selection', args: { margin: 0.5, capture: true } },
      { cmd: 'native_spike_section', args: { action: 'clear_box' } },
      { cmd: 'native_spike_clip_selection', args: { margin: 0.5, capture: false } },
    ]);
  });

  test('a margin change keeps the fit, a raised refit fits again, an explicit box is sent', () => {
    const clip = new ClipSync();
    clip.next(on());
    expect(clip.next(on({ margin: 1 }))?.args).toEqual({ margin: 1, capture: false });
    expect(clip.next(on({ margin: 1, refit: 1 }))?.args).toEqual({ margin: 1, capture: true });
    // An unrelated change of the tool state (the section) sends nothing.
    expect(clip.next(on({ margin: 1, refit: 1, sectionEnabled: true }))).toBeNull();
    expect(clip.next(on({ box: { min: [0, 0, 0], max: [1, 2, 3] } }))).toEqual({
      cmd: 'native_spike_clip_box',
      args: { min: [0, 0, 0], max: [1, 2, 3] },
    });
  });

  test('a restored saved view only records the state, and the next change keeps its box', () => {
    const clip = new ClipSync();
    clip.next(off);
    expect(clip.next(on({ bcfRevision: 7 }))).toBeNull();
    expect(clip.next(on({ bcfRevision: 7, margin: 2 }))?.args).toEqual({
      margin: 2,
      capture: false,
    });
  });

  test('the tools page fits once across two switch-ons', async () => {
    await mountStrip();
    await remote('native.tools', on());
    await remote('native.tools', off);
    await remote('native.tools', on());
    expect(sent('native_spike_clip_selection')).toEqual([
      { margin: 0.5, capture: true },
      { margin: 0.5, capture: false },
    ]);
  });
});

describe('viewport keys', () => {
  test.each([
    [0x33, 'view_front'],
    [0x63, 'view_front'],
    [0x31, 'view_top'],
    [0x46, 'fit_selection'],
    [0x5a, 'fit_all'],
  ])('vk %d sends %s', async (vk, action) => {
    await mountStrip();
    bridge.emit('native-key', { vk, ctrl: false, shift: false, alt: false });
    await settle(2);
    expect(sent('native_spike_tool')).toEqual([{ action }]);
  });

  /** The key the desktop sends for a chord's physical key: digits and letters by their codes. */
  function nativeKeyOf(chord: string): { vk: number; ctrl: boolean; shift: boolean; alt: boolean } {
    const parts = chord.split('+');
    const key = parts[parts.length - 1]!;
    return {
      vk: key.toUpperCase().charCodeAt(0),
      ctrl: parts.includes('ctrl'),
      shift: parts.includes('shift'),
      alt: parts.includes('alt'),
    };
  }

  // What each binding of the settings list does from the viewport, on a model with element 42
  // selected, element 7 hidden, a filter group and the perspective camera.
  const effects: Record<string, { saw: () => unknown; expected: unknown }> = {
    hideSelection: {
      saw: () => [...hubIdSet('hidden.ids')].sort((a, b) => a - b),
      expected: [7, 42],
    },
    showAll: { saw: () => [...hubIdSet('hidden.ids')], expected: [] },
    clearFilters: { saw: () => hubValue('filter.groups').value, expected: [] },
    clearAnnotations: {
      saw: () => sent('native_spike_tool'),
      expected: [{ action: 'clear_measure' }],
    },
    isolateSelection: {
      saw: () => hubValue('filter.groups').value,
      expected: [{ key: 'iso-sel', ids: [42], label: 'Selection' }],
    },
    xraySelection: { saw: () => [...hubIdSet('transparent.ids')], expected: [42] },
    focusSelection: { saw: () => [...hubIdSet('focus.ids')], expected: [42] },
    zoomSelection: {
      saw: () => sent('native_spike_tool'),
      expected: [{ action: 'fit_selection' }],
    },
    fitAll: { saw: () => sent('native_spike_tool'), expected: [{ action: 'fit_all' }] },
    toggleProjection: { saw: () => hubValue('camera.projection').value, expected: 'orthographic' },
    viewTop: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_top' }] },
    viewBottom: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_bottom' }] },
    viewFront: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_front' }] },
    viewBack: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_back' }] },
    viewLeft: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_left' }] },
    viewRight: { saw: () => sent('native_spike_tool'), expected: [{ action: 'view_right' }] },
  };

  test('the table names every binding of the settings list', () => {
    expect(Object.keys(effects).sort()).toEqual(KEY_ACTIONS.map((a) => a.id).sort());
  });

  test.each(KEY_ACTIONS.map((a) => [a.id, a.chord] as const))(
    '%s on its default key %s runs from the viewport',
    async (id, chord) => {
      await mountStrip(
        hub({
          selection: { rev: 1, value: { selectedId: 42, multi: [] } },
          'hidden.ids': { rev: 1, value: [7] },
          'filter.groups': { rev: 1, value: [{ key: 'storeys', ids: [1, 2], label: 'Storeys' }] },
          'camera.projection': { rev: 1, value: 'perspective' },
        }),
      );
      bridge.calls.length = 0;
      bridge.emit('native-key', nativeKeyOf(chord));
      await settle(2);
      const effect = effects[id]!;
      expect(effect.saw()).toEqual(effect.expected);
    },
  );

  test('H hides the selection and clears it; keys are ignored while walking or capturing', async () => {
    await mountStrip(hub({ selection: { rev: 1, value: { selectedId: 42, multi: [] } } }));
    capturingKeys.value = true;
    handleNativeKey({ vk: 0x48, ctrl: false, shift: false, alt: false });
    capturingKeys.value = false;
    await remote('walk', { ...hubValue<object>('walk').value, active: true });
    handleNativeKey({ vk: 0x48, ctrl: false, shift: false, alt: false });
    await settle(2);
    expect(sent('shared_state_patch_ids')).toEqual([]);

    await remote('walk', { ...hubValue<object>('walk').value, active: false });
    handleNativeKey({ vk: 0x48, ctrl: false, shift: false, alt: false });
    await settle(2);
    expect(sent('shared_state_patch_ids')).toEqual([{ key: 'hidden.ids', add: [42], remove: [] }]);
    expect(hubValue('selection').value).toBeNull();
  });

  test('with markup on, Delete removes the selected drawing instead of reaching the bindings', async () => {
    await mountStrip();
    const markup = {
      enabled: true,
      tool: 'select',
      items: [{ id: 'a' }, { id: 'b' }],
      selectedId: 'a',
    };
    await remote('markup', markup);
    bridge.calls.length = 0;
    handleNativeKey({ vk: 46, ctrl: false, shift: false, alt: false });
    handleNativeKey({ vk: 0x5a, ctrl: true, shift: false, alt: false });
    await settle(2);
    expect(hubValue<{ items: unknown[] }>('markup').value.items).toEqual([{ id: 'b' }]);
    expect(sent('native_spike_tool')).toEqual([]);
  });
});

describe('selection actions', () => {
  test('show all brings back what was hidden but leaves the openings and spaces hidden', async () => {
    await mountStrip(
      hub({
        'hidden.ids': { rev: 1, kind: 'ids', value: [3, 7, 9] },
        'hidden.defaultIds': { rev: 1, kind: 'ids', value: [7] },
      }),
    );
    showAll();
    await settle(2);
    expect([...hubIdSet('hidden.ids')]).toEqual([7]);
    expect([...hubIdSet('hidden.defaultIds')]).toEqual([7]);
  });

  test('x-ray adds the selection, and removes it when it is all in already', async () => {
    await mountStrip(hub({ selection: { rev: 1, value: { multi: [1, 2] } } }));
    xraySelection();
    expect([...hubIdSet('transparent.ids')]).toEqual([1, 2]);
    await remote('selection', { multi: [1, 2] });
    xraySelection();
    expect([...hubIdSet('transparent.ids')]).toEqual([]);
  });

  test('isolating the same selection twice removes the group', async () => {
    await mountStrip(hub({ selection: { rev: 1, value: { selectedId: 5, groupIds: [6] } } }));
    isolateSelection();
    expect(hubValue('filter.groups').value).toEqual([
      { key: 'iso-sel', ids: [5, 6], label: 'Selection' },
    ]);
    isolateSelection();
    expect(hubValue('filter.groups').value).toEqual([]);
  });
});

describe('display tools group', () => {
  test('sun, grids and points share one framed group', async () => {
    await mountStrip();
    const group = root
      .querySelector('[data-native-grids-open]')!
      .closest('[data-viewport-display-tools].canvas-btn-group')!;
    expect(group).not.toBeNull();
    const attrs = [...group.querySelectorAll('button')].map((b) =>
      b.getAttributeNames().find((n) => n.startsWith('data-')),
    );
    expect(attrs).toEqual(['data-sun-open', 'data-native-grids-open', 'data-native-points-open']);
  });
});

describe('sun button', () => {
  test.each([
    [{ sun: false }, false, false],
    [{ sun: true }, false, true],
    [{ sun: false }, true, true],
    [{}, true, true],
  ])('window %j with the sun enabled %s shows active: %s', async (windows, enabled, active) => {
    await mountStrip();
    await remote('native.toolWindows', windows);
    await remote('renderer.settings', { sun: { enabled, hour: 9 } });
    const sun = root.querySelector('[data-sun-open]')!;
    expect(sun.classList.contains('active')).toBe(active);
  });
});

describe('focus toggle', () => {
  const button = () => root.querySelector<HTMLButtonElement>('[data-focus-selection]')!;

  test('focus takes the selection, drops its highlight, stays on until clicked off', async () => {
    await mountStrip(hub({ selection: { rev: 1, value: { selectedId: 100, multi: [] } } }));
    expect(button().disabled).toBe(false);
    expect(button().classList.contains('active')).toBe(false);
    await act(async () => {
      button().click();
      await settle(2);
    });
    expect([...hubIdSet('focus.ids')]).toEqual([100]);
    expect(hubValue('selection').value).toBeNull();
    // Nothing is selected now, yet the button must still switch the focus off.
    expect(button().classList.contains('active')).toBe(true);
    expect(button().disabled).toBe(false);
    await act(async () => {
      button().click();
      await settle(2);
    });
    expect([...hubIdSet('focus.ids')]).toEqual([]);
    expect(button().classList.contains('active')).toBe(false);
    expect(button().disabled).toBe(true);
  });
});

describe('opening tools', () => {
  // The test document does not lay out; each tool button gets a 32 px square, 40 px apart.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: HTMLElement,
    ) {
      const buttons = [...(this.parentElement?.parentElement?.querySelectorAll('button') ?? [])];
      const x = 40 * Math.max(0, buttons.indexOf(this as HTMLButtonElement));
      return { left: x, top: 6, width: 32, height: 32 } as DOMRect;
    });
  });

  test('section writes the switched-on state first, then toggles its popup at its button', async () => {
    await mountStrip();
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-native-section]')!.click();
      await settle();
    });
    const names = bridge.names().filter((n) => n !== 'native_spike_oriented_section');
    const set = names.lastIndexOf('shared_state_set');
    expect(names.indexOf('native_tool_popup_toggle')).toBeGreaterThan(set);
    expect(sent('shared_state_set').at(-1)).toMatchObject({
      key: 'native.tools',
      value: { sectionEnabled: true },
    });
    expect(sent('native_tool_popup_toggle')).toEqual([
      { tool: 'section', anchor: { x: 160, y: 6, width: 32, height: 32 } },
    ]);
  });

  // On, with its window open, a click ends the tool; with the window closed (the tool left
  // cutting behind it), the click brings the window back and the tool stays on.
  test.each([
    ['section', 'data-native-section', 'sectionEnabled', { section: true }, false],
    ['section', 'data-native-section', 'sectionEnabled', { section: false }, true],
    ['clip', 'data-native-clip', 'clipEnabled', { clip: true }, false],
    ['clip', 'data-native-clip', 'clipEnabled', {}, true],
  ] as const)(
    'a click on %s while it is on (windows %j): reopens %s',
    async (tool, attr, field, windows, reopens) => {
      const on = { ...NATIVE_TOOLS_DEFAULT, sectionEnabled: true, clipEnabled: true };
      await mountStrip(
        hub({
          'native.tools': { rev: 1, value: on },
          'native.toolWindows': { rev: 1, value: windows },
        }),
      );
      const button = root.querySelector<HTMLButtonElement>(`[${attr}]`)!;
      expect(button.getAttribute('aria-pressed')).toBe('true');
      await act(async () => {
        button.click();
        await settle();
      });
      expect(hubValue('native.tools').value).toEqual({ ...on, [field]: reopens });
      expect(button.getAttribute('aria-pressed')).toBe(String(reopens));
      expect(sent('native_tool_popup_toggle').map((a) => (a as { tool: string }).tool)).toEqual(
        reopens ? [tool] : [],
      );
    },
  );

  // The program as it orders things: a write's reply goes out at once, the hub's broadcasts after
  // it; the renderer answers a clip fit by writing its box into the tool state the hub holds
  // then. A page that sent the fit ahead of its write got back the state from before the write,
  // after its reply, and took it: the button showed the box off while it was on, and the next
  // press switched it on again instead of ending it (its window never closed).
  test.each(['clip', 'section'] as const)(
    '%s pressed twice ends the tool at the hub, whatever the renderer publishes between',
    async (tool) => {
      const field = tool === 'clip' ? 'clipEnabled' : 'sectionEnabled';
      let stored: Record<string, unknown> = { ...NATIVE_TOOLS_DEFAULT };
      let hubRev = 1;
      const broadcast = (value: Record<string, unknown>, origin: string): void => {
        const change = { key: 'native.tools', rev: ++hubRev, origin, value };
        stored = value;
        setTimeout(() => bridge.emit(SHARED_STATE_EVENT, change), 0);
      };
      const handler = hub({ 'native.tools': { rev: 1, value: stored } }, (cmd, args) => {
        const a = args as { key?: string; value?: Record<string, unknown> };
        if (cmd === 'shared_state_set' && a.key === 'native.tools') broadcast(a.value!, LABEL);
        const box = [
          [0, 0, 0],
          [1, 1, 1],
        ];
        if (cmd === 'native_spike_clip_selection' || cmd === 'native_spike_oriented_section')
          broadcast({ ...stored, resolvedBox: box }, '');
        // The program reports the window it opened.
        if (cmd === 'native_tool_popup_toggle')
          setTimeout(() =>
            bridge.emit(SHARED_STATE_EVENT, {
              key: 'native.toolWindows',
              rev: ++hubRev,
              origin: '',
              value: { [tool]: true },
            }),
          );
        return null;
      });
      bridge = installBridge(handler, LABEL, false);
      await act(async () => {
        render(<ToolStrip />, root);
        await settle();
      });
      const button = root.querySelector<HTMLButtonElement>(`[data-native-${tool}]`)!;
      const press = async (): Promise<void> => {
        await act(async () => {
          button.click();
          await settle();
        });
      };
      await press();
      expect([stored[field], button.getAttribute('aria-pressed')]).toEqual([true, 'true']);
      await press();
      expect([stored[field], button.getAttribute('aria-pressed')]).toEqual([false, 'false']);
      expect(sent('native_tool_popup_toggle')).toHaveLength(1);
    },
  );

  test.each([
    [{ walk: true }, false, 0],
    [{ walk: false }, true, 1],
  ] as const)(
    'walking with windows %j, the walk button leaves walking %s and opens %d windows',
    async (windows, walking, opened) => {
      await mountStrip(
        hub({
          walk: { rev: 1, value: { active: true, speed: 2 } },
          'native.toolWindows': { rev: 1, value: windows },
          'camera.projection': { rev: 1, value: 'perspective' },
        }),
      );
      const button = root.querySelector<HTMLButtonElement>('[data-native-walk]')!;
      await act(async () => {
        button.click();
        await settle();
      });
      expect(hubValue<{ active: boolean }>('walk').value.active).toBe(walking);
      expect(sent('native_tool_popup_toggle')).toHaveLength(opened);
    },
  );

  test('section on, off and on again by its button opens its popup each time it goes on', async () => {
    await mountStrip();
    const button = () => root.querySelector<HTMLButtonElement>('[data-native-section]')!;
    for (let i = 0; i < 3; i++) {
      await act(async () => {
        button().click();
        await settle();
      });
      // The window opens with the tool and closes itself once it sees the tool off.
      const on = hubValue<{ sectionEnabled: boolean }>('native.tools').value.sectionEnabled;
      await remote('native.toolWindows', { section: on });
    }
    expect(hubValue<{ sectionEnabled: boolean }>('native.tools').value.sectionEnabled).toBe(true);
    expect(sent('native_tool_popup_toggle')).toHaveLength(2);
  });

  test('a button without a size anchors nothing: the window opens at its last anchor', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      left: 0,
      top: 0,
      width: 0,
      height: 0,
    } as DOMRect);
    await mountStrip();
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-sun-open]')!.click();
      await settle();
    });
    expect(sent('native_tool_popup_toggle')).toEqual([{ tool: 'sun' }]);
  });

  test('a failing open posts the tool and the error', async () => {
    await mountStrip(
      hub({}, (cmd) => {
        if (cmd === 'native_grids_popup_toggle') throw 'Native main window is unavailable';
        return null;
      }),
    );
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-native-grids-open]')!.click();
      await settle();
    });
    expect(sent('notice_post')).toEqual([
      { text: 'Could not open grids: Native main window is unavailable' },
    ]);
  });

  test('open tool windows but markup get their anchor again only when it changed', async () => {
    await mountStrip();
    await remote('native.toolWindows', { sun: true, markup: true, section: false });
    window.dispatchEvent(new Event('resize'));
    window.dispatchEvent(new Event('resize'));
    expect(sent('native_tool_popup_anchor')).toEqual([
      { tool: 'sun', anchor: { x: 280, y: 6, width: 32, height: 32 } },
    ]);
  });
});

describe('markup and measuring', () => {
  test('markup on leaves walking, chooses selection and the pen, and opens its window', async () => {
    await mountStrip(hub({ walk: { rev: 1, value: { active: true, mode: 'fly' } } }));
    await remote('markup', { enabled: true, tool: null, items: [] });
    expect(sent('native_tool_window_open')).toEqual([{ tool: 'markup' }]);
    expect(sent('native_spike_tool')).toEqual([{ action: 'select' }]);
    expect(hubValue<{ tool: string }>('markup').value.tool).toBe('pen');
    expect(hubValue<{ active: boolean }>('walk').value.active).toBe(false);

    await remote('native.navMode', 'measure');
    await remote('precise', true);
    await remote('markup', { enabled: false, tool: null, items: [] });
    expect(sent('native_tool_window_close')).toEqual([]);
    // Precise measuring left on is no measuring: the window goes with the measure mode.
    await remote('native.navMode', 'select');
    expect(sent('native_tool_window_close')).toEqual([{ tool: 'markup' }]);
    await remote('precise', false);
    expect(sent('native_tool_window_close')).toEqual([{ tool: 'markup' }]);
  });
});

describe('navigation mode', () => {
  test.each(['select', 'marquee', 'measure'])(
    '%s asks the renderer and leaves the mode key to it',
    async (mode) => {
      await mountStrip(hub({ 'native.navMode': { rev: 1, value: 'measure' } }));
      bridge.calls.length = 0;
      const button = root.querySelector<HTMLButtonElement>(`[data-native-${mode}]`)!;
      await act(async () => {
        button.click();
        await settle(2);
      });
      expect(sent('native_spike_tool')).toEqual([{ action: mode }]);
      // A write of the key from the page could land after the renderer's and undo it.
      expect(
        sent('shared_state_set').filter((a) => (a as { key: string }).key === 'native.navMode'),
      ).toEqual([]);
      await remote('native.navMode', mode);
      expect(button.getAttribute('aria-pressed')).toBe('true');
    },
  );
});

describe('tool window controls', () => {
  async function mountControls(tool: string, handler: Handler = hub()): Promise<void> {
    bridge = installBridge(handler, 'native-' + tool);
    await act(async () => {
      render(<ToolControls tool={tool} />, root);
      await settle();
    });
  }

  test('markup shows its drawing tools, and no placeholder is listed for them', async () => {
    await mountControls('markup', hub({ markup: { rev: 1, value: { enabled: true } } }));
    expect(STAND_IN_VIEWS.map((v) => v.id)).not.toContain('tool:markup');
    expect(root.querySelector('[data-stand-in]')).toBeNull();
    const tools = [...root.querySelectorAll<HTMLElement>('[data-markup-tool]')];
    expect(tools.map((b) => b.dataset.markupTool)).toEqual([
      'select',
      'pen',
      'line',
      'arrow',
      'rect',
      'ellipse',
      'cloud',
      'text',
    ]);
  });

  test('grids are asked for once the list shows, and quick ticks keep each other', async () => {
    await mountControls('grids');
    expect(hubValue('native.grids.controls').value).toMatchObject({ requested: true });
    await remote('native.grids.catalog', {
      loading: false,
      error: '',
      buckets: [
        { key: 's/m1/0', label: 'Grid @ 0.00 m', modelName: 'A' },
        { key: 's/m1/1', label: 'Grid @ 1.00 m', modelName: 'A' },
        { key: 's/m2/0', label: 'Grid @ 0.00 m', modelName: 'B' },
      ],
    });
    const boxes = root.querySelectorAll<HTMLInputElement>('[data-native-grids] input');
    expect(boxes).toHaveLength(3);
    // Three ticks in one go, before the list renders again.
    await act(async () => {
      for (const b of boxes) b.click();
      await settle();
    });
    expect(hubValue('native.grids.controls').value).toMatchObject({
      visible: ['s/m1/0', 's/m1/1', 's/m2/0'],
    });
  });

  test('grids list the catalogue as text and a tick makes a grid visible', async () => {
    await mountControls('grids');
    await remote('native.grids.catalog', {
      loading: false,
      error: '',
      buckets: [{ key: 's/m1/grid', label: '<b>A-1</b>', modelName: 'Tower' }],
    });
    const box = root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(root.textContent).toContain('<b>A-1</b> · Tower');
    expect(root.querySelector('b')).toBeNull();
    await act(async () => {
      box.click();
      await settle();
    });
    expect(hubValue('native.grids.controls').value).toEqual({
      requested: true,
      visible: ['s/m1/grid'],
    });
  });

  test('sun sliders send their value on release and read the settings again', async () => {
    await mountControls(
      'sun',
      hub({}, (cmd) =>
        cmd === 'renderer_settings_get'
          ? { sun: { intensity: 0.66, ambient: 0.34, softness: 0 } }
          : null,
      ),
    );
    const slider = root.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect(slider.max).toBe('1.5');
    await act(async () => {
      slider.value = '1.2';
      slider.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    expect(sent('renderer_sun_controls_set')).toEqual([{ intensity: 1.2 }]);
    expect(sent('renderer_settings_get')).toHaveLength(2);
  });

  test('the sun switch and time of day write the stored sun record', async () => {
    await mountControls(
      'sun',
      hub({}, (cmd) =>
        cmd === 'renderer_settings_get'
          ? { sun: { enabled: false, hour: 13, intensity: 0.66, ambient: 0.34, softness: 0 } }
          : null,
      ),
    );
    expect(root.querySelector('[data-native-sun]')).not.toBeNull();
    const enabled = root.querySelector<HTMLInputElement>('[data-sun-enabled]')!;
    const hour = root.querySelector<HTMLInputElement>('[data-sun-hour]')!;
    expect([enabled.checked, enabled.disabled, hour.value, hour.max]).toEqual([
      false,
      false,
      '13',
      '24',
    ]);
    await act(async () => {
      enabled.click();
      await settle();
    });
    await act(async () => {
      hour.value = '6';
      hour.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    expect(sent('renderer_sun_controls_set')).toEqual([{ enabled: true }, { hour: 6 }]);
  });

  test.each(['input', 'change'])('the time of day is written on %s alone', async (event) => {
    await mountControls(
      'sun',
      hub({}, (cmd) =>
        cmd === 'renderer_settings_get' ? { sun: { enabled: true, hour: 13 } } : null,
      ),
    );
    const hour = root.querySelector<HTMLInputElement>('[data-sun-hour]')!;
    await act(async () => {
      hour.value = '6.25';
      hour.dispatchEvent(new Event(event, { bubbles: true }));
      await settle();
    });
    expect(sent('renderer_sun_controls_set')).toEqual([{ hour: 6.25 }]);
  });

  test('the study plays the day until the program says the window closed', async () => {
    let stored = { enabled: false, hour: 6.25, intensity: 0.66, ambient: 0.23, softness: 0 };
    await mountControls(
      'sun',
      hub({}, (cmd, args) => {
        if (cmd === 'renderer_settings_get') return { sun: stored };
        if (cmd === 'renderer_sun_controls_set') stored = { ...stored, ...(args as object) };
        return null;
      }),
    );
    const study = root.querySelector<HTMLButtonElement>('.sunsky-study')!;
    expect(study.disabled).toBe(false);
    await act(async () => {
      study.click();
      await settle();
    });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 400));
      await settle();
    });
    const calls = sent('renderer_sun_controls_set') as { hour: number }[];
    expect(calls[0]).toEqual({ hour: 6.25, enabled: true });
    expect(calls.length).toBeGreaterThan(2);
    expect(stored.hour).toBeGreaterThan(6.25);
    // Only the hour moves: the light the user set stays.
    expect(stored.ambient).toBe(0.23);
    // The program closes the window (or closes it again after a modal surface put it away).
    await act(async () => {
      bridge.emit('surface://closed', null);
      await settle();
    });
    const count = sent('renderer_sun_controls_set').length;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 300));
      await settle();
    });
    expect(sent('renderer_sun_controls_set')).toHaveLength(count);
    expect(study.getAttribute('aria-pressed')).toBe('false');
  });

  test('switching the sun off stops the study', async () => {
    await mountControls(
      'sun',
      hub({}, (cmd) =>
        cmd === 'renderer_settings_get' ? { sun: { enabled: true, hour: 9 } } : null,
      ),
    );
    await act(async () => {
      root.querySelector<HTMLButtonElement>('.sunsky-study')!.click();
      await settle();
    });
    await act(async () => {
      root.querySelector<HTMLInputElement>('[data-sun-enabled]')!.click();
      await settle();
    });
    const count = sent('renderer_sun_controls_set').length;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 250));
      await settle();
    });
    expect(sent('renderer_sun_controls_set')).toHaveLength(count);
    expect(sent('renderer_sun_controls_set')).toContainEqual({ enabled: false });
  });

  test('saved cuts: section and clip share one library; a saved cut brings its plane back', async () => {
    await mountControls(
      'section',
      hub({
        'native.tools': {
          rev: 1,
          value: { ...NATIVE_TOOLS_DEFAULT, sectionEnabled: true, position: 27 },
        },
      }),
    );
    const name = root.querySelector<HTMLInputElement>('.section-panel .ssl-save .ssl-name')!;
    // Typed and saved in one go, before the page renders again.
    await act(async () => {
      name.value = 'Level 2 <cut>';
      name.dispatchEvent(new Event('input', { bubbles: true }));
      root.querySelector<HTMLButtonElement>('.ssl-btn')!.click();
      await settle();
    });
    const cuts =
      hubValue<{ name: string; tools: { position: number } }[]>('native.savedCuts').value;
    expect(cuts.map((c) => [c.name, c.tools.position])).toEqual([['Level 2 <cut>', 27]]);
    expect(root.querySelector('.ssl')!.textContent).toContain('Level 2 <cut>');
    expect(name.value).toBe('');
    // A blank name is numbered; the clip window lists the same library.
    await act(async () => {
      root.querySelector<HTMLButtonElement>('.ssl-btn')!.click();
      await settle();
    });
    render(null, root);
    await mountControls(
      'clip',
      hub({ 'native.savedCuts': { rev: 2, value: hubValue('native.savedCuts').value } }),
    );
    const names = [...root.querySelectorAll('.ssl .ssl-apply')].map((b) => b.textContent);
    expect(names).toEqual(['Level 2 <cut>', 'Cut 2']);
    await remote('native.tools', { ...NATIVE_TOOLS_DEFAULT, position: 80, clipEnabled: true });
    await act(async () => {
      root.querySelector<HTMLButtonElement>('.ssl-apply')!.click();
      await settle(2);
    });
    expect(hubValue('native.tools').value).toMatchObject({ sectionEnabled: true, position: 27 });
  });

  test('section: face and two-point buttons start the picks, switching the section on', async () => {
    await mountControls('section');
    const modes = [...root.querySelectorAll<HTMLButtonElement>('.scp-modes .section-axis-btn')];
    expect(modes).toHaveLength(2);
    for (const b of modes)
      await act(async () => {
        b.click();
        await settle();
      });
    expect(sent('native_spike_tool')).toEqual([
      { action: 'section_pick' },
      { action: 'section_two_points' },
    ]);
    expect(hubValue('native.tools').value).toMatchObject({ sectionEnabled: true });
  });

  test('clip: the margin follows the slider as it moves, to a twentieth of a metre', async () => {
    await mountControls(
      'clip',
      hub({ 'native.tools': { rev: 1, value: { ...NATIVE_TOOLS_DEFAULT, clipEnabled: true } } }),
    );
    const slider = root.querySelector<HTMLInputElement>('input[type=range]')!;
    await act(async () => {
      slider.value = '1.25';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      await settle();
    });
    expect(slider.value).toBe('1.25');
    expect(hubValue('native.tools').value).toMatchObject({ margin: 1.25 });
  });

  test.each([
    ['4.4', 4.4],
    ['abc', 20],
  ])('walk: the speed field %s on change stores %d', async (typed, stored) => {
    await mountControls('walk', hub({ walk: { rev: 1, value: { active: true, speed: 20 } } }));
    const field = root.querySelector<HTMLInputElement>('#walk-speed-number')!;
    await act(async () => {
      field.value = typed;
      field.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    expect(hubValue<{ speed: number }>('walk').value.speed).toBe(stored);
  });

  test('points: a size input moves the style at once, five mode buttons and no drop-down', async () => {
    await mountControls(
      'points',
      hub({ 'native.pointStyle': { rev: 1, value: { size: 4, mode: 0 } } }),
    );
    const panel = root.querySelector('[data-native-points]')!;
    expect(panel).not.toBeNull();
    expect(root.querySelector('select')).toBeNull();
    const modes = [...panel.querySelectorAll<HTMLButtonElement>('[data-point-mode]')];
    expect(modes.map((b) => b.dataset.pointMode)).toEqual(['0', '1', '2', '3', '4']);
    expect(modes.map((b) => b.getAttribute('aria-pressed'))).toEqual([
      'true',
      'false',
      'false',
      'false',
      'false',
    ]);
    const size = panel.querySelector<HTMLInputElement>('[data-point-size]')!;
    await act(async () => {
      size.value = '7';
      size.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    });
    expect(hubValue('native.pointStyle').value).toEqual({ size: 7, mode: 0 });
    await act(async () => {
      panel.querySelector<HTMLButtonElement>('[data-point-mode="2"]')!.click();
      await settle();
    });
    expect(hubValue('native.pointStyle').value).toEqual({ size: 7, mode: 2 });
    expect(modes[2]!.getAttribute('aria-pressed')).toBe('true');
    expect(modes[0]!.getAttribute('aria-pressed')).toBe('false');
  });

  test('walk controls show and store the walk settings as the walk session clamps them', async () => {
    await mountControls(
      'walk',
      hub({ walk: { rev: 1, value: { active: true, mode: 'walk', speed: 50, collision: false } } }),
    );
    const sliders = [...root.querySelectorAll<HTMLInputElement>('input[type="range"]')];
    // Speed first, person height second, in the record's own ranges.
    expect([sliders[0]!.value, sliders[0]!.max]).toEqual(['20', String(WALK_LIMITS.speed.max)]);
    expect(sliders[1]!.max).toBe(String(WALK_LIMITS.personHeight.max));
    await act(async () => {
      sliders[1]!.value = '1.9';
      sliders[1]!.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    });
    const collision = root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    await act(async () => {
      collision.click();
      await settle();
    });
    // Walking always collides: the fly-mode switch is kept as it was.
    expect(hubValue('walk').value).toMatchObject({
      active: true,
      mode: 'walk',
      speed: 20,
      personHeight: 1.9,
      collision: false,
      flySize: WALK_LIMITS.flySize.def,
    });
  });
});

describe('early clicks', () => {
  test('markup switched before the hub answers keeps the shapes other views drew', async () => {
    let answer: (v: unknown) => void = () => {};
    const snapshot = new Promise((r) => (answer = r));
    bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? snapshot : null), LABEL);
    await act(async () => {
      render(<ToolStrip />, root);
      await settle(2);
    });
    root.querySelector<HTMLButtonElement>('[data-native-markup]')!.click();
    await act(async () => {
      answer({ markup: { rev: 4, value: { enabled: false, items: [{ id: 'a' }] } } });
      await settle();
    });
    expect(hubValue('markup').value).toMatchObject({ enabled: true, items: [{ id: 'a' }] });
  });
});
