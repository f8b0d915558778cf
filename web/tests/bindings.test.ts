import { afterEach, describe, expect, test } from 'vitest';
import {
  HOTKEYS_KEY,
  HOTKEYS_STORAGE_KEY,
  KEY_ACTIONS,
  assign,
  chordLabel,
  chordOf,
  effectiveChord,
  keyOverrides,
  matchKey,
  resetAll,
  resetOne,
  unassign,
} from '../src/platform/bindings/key_bindings';
import {
  MOUSE_KEY,
  MOUSE_STORAGE_KEY,
  applyMousePreset,
  modifierState,
  mouseBindings,
  normaliseMouseBindings,
  presetBindings,
  setDragAction,
} from '../src/platform/bindings/mouse_bindings';
import { resetHubKeys } from '../src/platform/hub_keys';
import { SHARED_STATE_EVENT, sharedState } from '../src/platform/shared_state';
import { installBridge, settle, type FakeBridge } from './fake_bridge';

let bridge: FakeBridge | null = null;

afterEach(() => {
  resetHubKeys();
  sharedState.reset();
  bridge?.uninstall();
  bridge = null;
  window.localStorage.clear();
});

function key(init: KeyboardEventInit): KeyboardEvent {
  return new KeyboardEvent('keydown', init);
}

function stored(storageKey: string): unknown {
  return JSON.parse(window.localStorage.getItem(storageKey) ?? 'null');
}

function sets(key: string): unknown[] {
  return (bridge?.calls ?? [])
    .filter((c) => c.cmd === 'shared_state_set' && (c.args as { key: string }).key === key)
    .map((c) => (c.args as { value: unknown }).value);
}

describe('chords of key presses', () => {
  test.each([
    [{ code: 'KeyH', key: 'h' }, 'h'],
    [{ code: 'KeyH', key: 'H', shiftKey: true }, 'shift+h'],
    // The key by its position: a Cyrillic layout's "р" sits where H is.
    [{ code: 'KeyH', key: 'р' }, 'h'],
    [{ code: 'Digit3', key: '3' }, '3'],
    [{ code: 'Digit1', key: '!', shiftKey: true }, 'shift+1'],
    [{ code: 'Numpad3', key: '3' }, '3'],
    // Num Lock off: the pad's 3 reports PageDown as its key, and is still the digit.
    [{ code: 'Numpad3', key: 'PageDown' }, '3'],
    [{ code: 'Space', key: ' ' }, 'space'],
    [{ code: 'KeyZ', key: 'z', metaKey: true }, 'ctrl+z'],
    [{ code: 'KeyA', key: 'A', ctrlKey: true, altKey: true, shiftKey: true }, 'ctrl+alt+shift+a'],
    [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, null],
    [{ code: 'ControlRight', key: 'Control', ctrlKey: true }, null],
    [{ code: 'MetaLeft', key: 'Meta', metaKey: true }, null],
    [{ code: 'AltRight', key: 'AltGraph' }, null],
  ])('%j gives %s', (init, chord) => {
    expect(chordOf(key(init))).toBe(chord);
  });

  test.each([
    ['shift+h', 'Shift+H'],
    ['ctrl+alt+space', 'Ctrl+Alt+Space'],
    ['3', '3'],
    ['', ''],
  ])('%s shows as %s', (chord, label) => {
    expect(chordLabel(chord)).toBe(label);
  });
});

describe('key bindings', () => {
  test('each default matches its action, Numpad 3 like the digit row', () => {
    for (const a of KEY_ACTIONS) expect(effectiveChord(a.id)).toBe(a.chord);
    expect(matchKey(key({ code: 'Numpad3', key: '3' }))).toBe('viewFront');
    expect(matchKey(key({ code: 'Digit3', key: '3' }))).toBe('viewFront');
    expect(matchKey(key({ code: 'KeyX', key: 'X', shiftKey: true }))).toBe('focusSelection');
    expect(matchKey(key({ code: 'KeyQ', key: 'q' }))).toBeNull();
  });

  test('"h" on focusSelection unassigns hideSelection; resetting restores "shift+x" only', () => {
    expect(assign('focusSelection', 'h')).toBe('hideSelection');
    expect(effectiveChord('hideSelection')).toBe('');
    expect(matchKey(key({ code: 'KeyH', key: 'h' }))).toBe('focusSelection');
    expect(stored(HOTKEYS_STORAGE_KEY)).toEqual({ hideSelection: '', focusSelection: 'h' });

    resetOne('focusSelection');
    expect(effectiveChord('focusSelection')).toBe('shift+x');
    expect(effectiveChord('hideSelection')).toBe('');
    expect(matchKey(key({ code: 'KeyH', key: 'h' }))).toBeNull();
    expect(stored(HOTKEYS_STORAGE_KEY)).toEqual({ hideSelection: '' });
  });

  test('resetting takes the default back from the action holding it', () => {
    expect(assign('fitAll', 'shift+x')).toBe('focusSelection');
    resetOne('focusSelection');
    expect(effectiveChord('focusSelection')).toBe('shift+x');
    expect(effectiveChord('fitAll')).toBe('');
  });

  test('an override equal to the default is not stored; reset all clears every override', () => {
    expect(assign('hideSelection', 'h')).toBeNull();
    expect(stored(HOTKEYS_STORAGE_KEY)).toEqual({});
    unassign('viewTop');
    assign('viewBack', 'b');
    expect(keyOverrides()).toEqual({ viewTop: '', viewBack: 'b' });
    resetAll();
    expect(keyOverrides()).toEqual({});
    expect(stored(HOTKEYS_STORAGE_KEY)).toEqual({});
  });

  test.each([
    ['not json', {}],
    ['[1,2]', {}],
    ['{"hideSelection": 5, "bogus": "q", "viewTop": "t", "fitAll": "z"}', { viewTop: 't' }],
  ])('stored %s reads as %j', (text, overrides) => {
    window.localStorage.setItem(HOTKEYS_STORAGE_KEY, text);
    expect(keyOverrides()).toEqual(overrides);
  });

  test('changes go to the hub, and another page’s bindings are followed', async () => {
    bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null));
    keyOverrides();
    await settle();
    assign('viewTop', 't');
    await settle();
    expect(sets(HOTKEYS_KEY)).toEqual([{ viewTop: 't' }]);

    bridge.emit(SHARED_STATE_EVENT, {
      key: HOTKEYS_KEY,
      rev: 9,
      origin: 'native-renderer-left',
      value: { viewBottom: 'b', nonsense: 'x' },
    });
    expect(matchKey(key({ code: 'KeyB', key: 'b' }))).toBe('viewBottom');
    expect(matchKey(key({ code: 'KeyT', key: 't' }))).toBeNull();
    expect(matchKey(key({ code: 'Digit1', key: '1' }))).toBe('viewTop');
  });
});

describe('mouse bindings', () => {
  test('a stored drag action "spin" is replaced by the preset’s action', () => {
    window.localStorage.setItem(
      MOUSE_STORAGE_KEY,
      JSON.stringify({
        preset: 'mine',
        drag: { left: { none: 'spin', shift: 'zoom' }, middle: 'orbit' },
        wheel: { ctrl: 'panH', shift: 7 },
      }),
    );
    const b = mouseBindings();
    expect(b.preset).toBe('mine');
    expect(b.drag.left).toEqual({ none: 'orbit', shift: 'zoom', ctrl: 'orbit', ctrlShift: 'pan' });
    expect(b.drag.middle).toEqual(presetBindings('quovix').drag.middle);
    expect(b.wheel).toEqual({ none: 'zoom', shift: 'zoom', ctrl: 'panH', ctrlShift: 'zoom' });
  });

  test.each([
    [undefined, 'quovix'],
    ['nonsense', 'quovix'],
    [{ drag: {} }, 'custom'],
    [{ preset: 3 }, 'custom'],
    [{ preset: 'revit' }, 'revit'],
  ])('stored %j has preset %s', (raw, preset) => {
    expect(normaliseMouseBindings(raw).preset).toBe(preset);
  });

  test.each([
    ['revit', 'middle', 'shift', 'orbit'],
    ['navisworks', 'left', 'ctrl', 'zoom'],
    ['solidworks', 'middle', 'ctrl', 'pan'],
    ['tekla', 'middle', 'ctrlShift', 'zoom'],
    ['blender', 'right', 'none', 'none'],
  ] as const)('%s: %s drag with %s is %s', (preset, button, mod, action) => {
    expect(presetBindings(preset).drag[button][mod]).toBe(action);
  });

  test('blender wheels pan with Shift and Ctrl', () => {
    expect(presetBindings('blender').wheel).toEqual({
      none: 'zoom',
      shift: 'panV',
      ctrl: 'panH',
      ctrlShift: 'zoom',
    });
  });

  test('a preset and a hand-made change are stored and sent to the hub', async () => {
    bridge = installBridge((cmd) => (cmd === 'shared_state_snapshot' ? {} : null));
    mouseBindings();
    await settle();
    applyMousePreset('revit');
    setDragAction('right', 'none', 'zoom');
    await settle();
    const sent = sets(MOUSE_KEY) as { preset: string; drag: { right: { none: string } } }[];
    expect(sent.map((v) => [v.preset, v.drag.right.none])).toEqual([
      ['revit', 'none'],
      ['custom', 'zoom'],
    ]);
    expect((stored(MOUSE_STORAGE_KEY) as { preset: string }).preset).toBe('custom');
  });

  test.each([
    [{}, 'none'],
    [{ shiftKey: true }, 'shift'],
    [{ metaKey: true }, 'ctrl'],
    [{ ctrlKey: true, shiftKey: true }, 'ctrlShift'],
  ])('modifiers %j are %s', (e, state) => {
    expect(modifierState(e)).toBe(state);
  });
});
