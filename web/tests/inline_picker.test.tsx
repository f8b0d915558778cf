// The in-page pickers of the side panels: where a popover goes, how a trigger opens and closes
// it, and the colour panel's preset drop-down and short selector as a user meets them.

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { colorPresets, type ColorPreset } from '../src/panels/colorize/presets';
import { ColorizePanel } from '../src/panels/colorize/ColorizePanel';
import { colorize, resetColorize } from '../src/panels/colorize/state';
import { InlinePicker, placePopover } from '../src/platform/ui/InlinePicker';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;

beforeEach(() => {
  root = newRoot();
});

afterEach(() => {
  tearDownView(root, null);
  colorPresets.value = [];
  resetColorize();
});

const q = <E extends Element>(sel: string) => root.querySelector<E>(sel);
const popover = () => document.querySelector('[data-slot=popover-content]');

function press(el: Element, button = 0): void {
  act(() => {
    el.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, cancelable: true, button }));
  });
}

function click(el: Element): void {
  act(() => {
    (el as HTMLElement).click();
  });
}

describe('placePopover', () => {
  const view = { width: 300, height: 400 };
  test.each([
    ['fits under the trigger', { left: 20, top: 50, bottom: 70 }, { width: 200, height: 100 }],
    ['no room under, goes above', { left: 20, top: 330, bottom: 350 }, { width: 200, height: 200 }],
    ['trigger at the right edge', { left: 280, top: 50, bottom: 70 }, { width: 200, height: 100 }],
    [
      'wider and taller than the view',
      { left: -30, top: 10, bottom: 30 },
      { width: 900, height: 900 },
    ],
    [
      'trigger in the middle, tall list',
      { left: 0, top: 190, bottom: 210 },
      { width: 100, height: 380 },
    ],
  ])('%s: the box stays inside the view', (_name, anchor, size) => {
    const b = placePopover(anchor, size, view);
    const height = Math.min(size.height, b.maxHeight);
    expect(b.width).toBeGreaterThan(0);
    expect(height).toBeGreaterThan(0);
    expect(b.left).toBeGreaterThanOrEqual(0);
    expect(b.top).toBeGreaterThanOrEqual(0);
    expect(b.left + b.width).toBeLessThanOrEqual(view.width);
    expect(b.top + height).toBeLessThanOrEqual(view.height);
  });

  test('under the trigger when it fits, above it when only that fits', () => {
    expect(
      placePopover({ left: 20, top: 50, bottom: 70 }, { width: 100, height: 100 }, view).top,
    ).toBe(74);
    const above = placePopover(
      { left: 20, top: 330, bottom: 350 },
      { width: 100, height: 200 },
      view,
    );
    expect(above.top + 200).toBeLessThanOrEqual(330);
  });
});

function Picker(props: { kind: 'select' | 'button' }) {
  return (
    <div>
      <InlinePicker attr="data-inline-test" kind={props.kind} label="Pick">
        {(close) => (
          <button type="button" data-choice onClick={close}>
            one
          </button>
        )}
      </InlinePicker>
      <p data-elsewhere>elsewhere</p>
    </div>
  );
}

describe('InlinePicker', () => {
  test('a button trigger opens on click, inside the page, and a second click closes it', () => {
    act(() => render(<Picker kind="button" />, root));
    const trigger = q<HTMLButtonElement>('[data-inline-test]')!;
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(trigger.hasAttribute('data-slot')).toBe(false);
    press(trigger);
    expect(popover()).toBeNull();
    click(trigger);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(root.contains(popover())).toBe(true);
    click(trigger);
    expect(popover()).toBeNull();
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
  });

  test('a select trigger opens on press; the click ending that press does not close it', () => {
    act(() => render(<Picker kind="select" />, root));
    const trigger = q<HTMLButtonElement>('[data-inline-test]')!;
    expect(trigger.getAttribute('data-slot')).toBe('select-trigger');
    press(trigger, 2);
    expect(popover()).toBeNull();
    // A whole mouse click: press, release and click in one go.
    act(() => {
      trigger.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0 }));
      trigger.dispatchEvent(new MouseEvent('pointerup', { bubbles: true, button: 0 }));
      trigger.click();
    });
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    // A later click (a press held without release, then a scripted or keyboard click) closes.
    click(trigger);
    expect(popover()).toBeNull();
    press(trigger);
    expect(popover()).not.toBeNull();
    click(trigger);
    expect(popover()).toBeNull();
    // A keyboard activation is a click with no press before it.
    click(trigger);
    expect(popover()).not.toBeNull();
  });

  test.each([
    [
      'Escape',
      (t: HTMLElement) => {
        act(() => {
          t.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        });
      },
    ],
    ['a press elsewhere', () => press(q('[data-elsewhere]')!)],
    ['a choice that closes', () => click(q('[data-choice]')!)],
  ])('%s closes the popover', (_name, act_) => {
    act(() => render(<Picker kind="button" />, root));
    const trigger = q<HTMLButtonElement>('[data-inline-test]')!;
    click(trigger);
    press(popover()!);
    expect(popover()).not.toBeNull();
    act_(trigger);
    expect(popover()).toBeNull();
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
  });
});

const PRESET: ColorPreset = {
  id: 'cp_1',
  name: 'By storey </b>',
  mode: 'exact',
  sourceKind: 'storey',
  psetName: '',
  propertyName: '',
  exactValue: 'Level 2',
  valueIsColor: false,
  colors: {},
};

describe('the colour panel pickers', () => {
  test('the short selector is an ordinary select with its options', () => {
    act(() => render(<ColorizePanel />, root));
    const sel = q<HTMLSelectElement>('[data-inline-select]')!;
    expect(sel.tagName).toBe('SELECT');
    expect(sel.options.length).toBeGreaterThanOrEqual(2);
  });

  test('the presets drop-down says when nothing is saved', () => {
    act(() => render(<ColorizePanel />, root));
    press(q('[data-inline-presets]')!);
    expect(popover()?.textContent).toBe('No saved presets');
  });

  test('picking a preset loads it and closes the list', () => {
    act(() => render(<ColorizePanel />, root));
    act(() => {
      colorPresets.value = [PRESET];
    });
    const trigger = q<HTMLButtonElement>('[data-inline-presets]')!;
    expect(trigger.getAttribute('data-slot')).toBe('select-trigger');
    press(trigger);
    const choice = q<HTMLButtonElement>('[data-color-preset-choice="cp_1"]')!;
    expect(choice.textContent).toBe('By storey </b>');
    click(choice);
    expect(popover()).toBeNull();
    expect(colorize.peek().sourceKind).toBe('storey');
    expect(colorize.peek().mode).toBe('exact');
    expect(colorize.peek().exactValue).toBe('Level 2');
  });
});
