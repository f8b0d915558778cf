import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { AnnotationHistory } from '../src/viewer/measure/history';
import { MeasureBar } from '../src/viewer/measure/MeasureBar';
import { MeasureStore } from '../src/viewer/measure/store';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
let store: MeasureStore;

beforeEach(() => {
  root = newRoot();
  store = new MeasureStore(new AnnotationHistory());
});

afterEach(() => tearDownView(root, null));

function show(precise: boolean, handlers: { box?: () => void; axis?: () => void } = {}) {
  act(() =>
    render(
      <MeasureBar
        store={store}
        precise={precise}
        onDimensionBox={handlers.box ?? (() => {})}
        onAxis={handlers.axis ?? (() => {})}
        onClearAll={() => {}}
      />,
      root,
    ),
  );
}

describe('measuring tool bar', () => {
  test('is shown only in precise mode, with the buttons in order and their tooltips', () => {
    show(false);
    expect(root.querySelector('[data-measure-bar]')).toBeNull();
    show(true);
    const buttons = [...root.querySelectorAll<HTMLButtonElement>('[data-measure-type]')];
    expect(buttons.map((b) => b.dataset.measureType)).toEqual([
      'distance',
      'xyz',
      'angle',
      'plane',
      'bolt',
      'face',
      'axis',
      'project',
      'radius',
      'angle2',
      'box',
    ]);
    expect(buttons[1]!.title).toBe('Measure X/Y/Z — diagonal + three axis legs (2 points)');
  });

  test('a type button turns the tool on with its type; axis asks for the grids; box adds a box', () => {
    const axis = vi.fn();
    const box = vi.fn();
    show(true, { axis, box });
    act(() => root.querySelector<HTMLButtonElement>('[data-measure-type=axis]')!.click());
    expect(store.state.value).toMatchObject({ active: true, type: 'axis' });
    expect(axis).toHaveBeenCalledTimes(1);
    show(true, { axis, box });
    expect(root.querySelector('[data-measure-hint]')!.textContent).toBe(
      'Click points · right-click or Enter to finish · Esc to exit',
    );
    act(() => root.querySelector<HTMLButtonElement>('[data-measure-type=box]')!.click());
    expect(box).toHaveBeenCalledTimes(1);
    expect(store.state.value.type).toBe('axis');
  });
});
