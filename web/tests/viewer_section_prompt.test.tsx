import { expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SectionPickPrompt } from '../src/viewer/section/SectionPickPrompt';
import { SectionStore } from '../src/viewer/section/section_store';
import { newRoot, tearDownView } from './view_root';

test('the pick prompt follows the pick and goes with it', () => {
  const root = newRoot();
  const store = new SectionStore();
  act(() => render(<SectionPickPrompt store={store} />, root));
  const text = () => root.querySelector('[data-section-prompt]')?.textContent ?? null;
  expect(text()).toBeNull();
  act(() => store.startPick('face'));
  expect(text()).toBe('Click a surface of the model. Esc cancels.');
  act(() => store.startPick('twoPoints'));
  expect(text()).toBe('Click the first point of the section line. Esc cancels.');
  act(() => store.setPendingPoint([1, 2, 3]));
  expect(text()).toBe('Click the second point.');
  act(() => store.cancelPick());
  expect(text()).toBeNull();
  tearDownView(root, null);
});
