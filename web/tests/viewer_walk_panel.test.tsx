import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { WalkPanel } from '../src/viewer/walk/WalkPanel';
import {
  readWalkSettings,
  updateWalkSettings,
  type WalkSettings,
} from '../src/viewer/walk/settings';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
const sink = { value: null as unknown };

beforeEach(() => {
  root = newRoot();
  sink.value = { active: true };
});

afterEach(() => tearDownView(root, null));

function show(): void {
  const update = (patch: Partial<WalkSettings>) => {
    updateWalkSettings(patch, sink);
    show();
  };
  act(() => render(<WalkPanel settings={readWalkSettings(sink)} update={update} />, root));
}

const q = <T extends Element>(sel: string) => root.querySelector<T>(sel)!;

describe('walk panel', () => {
  test('shows the key help and switches between flying and walking', () => {
    show();
    expect(q('[data-walk-keys]').textContent).toBe(
      'WASD/arrows: move · Q/E: down/up · Shift: faster · Right-drag: look. F: Fly/Walk · G: collision · Esc: exit.',
    );
    expect(q<HTMLInputElement>('input[name=walkCollision]').disabled).toBe(false);
    act(() => q<HTMLButtonElement>('[data-walk-mode=walk]').click());
    expect(readWalkSettings(sink).mode).toBe('walk');
    const collision = q<HTMLInputElement>('input[name=walkCollision]');
    expect(collision.disabled).toBe(true);
    expect(collision.checked).toBe(true);
  });

  test('the exit button ends walking', () => {
    show();
    act(() => q<HTMLButtonElement>('[data-walk-exit]').click());
    expect(readWalkSettings(sink).active).toBe(false);
  });
});
