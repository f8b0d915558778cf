import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { selection, selectionStore } from '../src/data/stores/selection';
import {
  cancelDeletion,
  installDeleteKeys,
  pendingDeletion,
  type DeleteDeps,
} from '../src/viewer/selection/delete';
import { DeleteDialog } from '../src/viewer/selection/DeleteDialog';
import { settle } from './fake_bridge';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
let stop: () => void;
let blockers: { markup: boolean; measure: boolean };
let log: string[];

function deps(ready: Promise<void> = Promise.resolve()): DeleteDeps {
  return {
    whenReady: () => ready.then(() => void log.push('ready')),
    descendants: (id) => (id === 2 ? [21, 22] : []),
    deleteEntities: (ids) => log.push(`delete ${ids.join(',')}`),
    markDeletedInScene: (ids) => log.push(`scene ${ids.join(',')}`),
    refreshVisibility: () => log.push('visibility'),
    requestRender: () => log.push('frame'),
  };
}

async function press(key: string, target: EventTarget = document.body, handled = false) {
  await act(async () => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    if (handled) e.preventDefault();
    target.dispatchEvent(e);
    await settle(2);
  });
}

beforeEach(() => {
  log = [];
  blockers = { markup: false, measure: false };
  root = newRoot();
  stop = installDeleteKeys({
    markupShapeSelected: () => blockers.markup,
    measurementSelected: () => blockers.measure,
  });
  act(() => render(<DeleteDialog deps={deps()} />, root));
});

afterEach(() => {
  stop();
  cancelDeletion();
  tearDownView(root, null);
});

describe('deleting from the web viewer', () => {
  test('Delete asks about the multi-selection; confirming deletes it with its descendants', async () => {
    selectionStore.selectMany([1, 2, 3]);
    await press('Delete');
    expect(root.querySelector('.delete-count')?.textContent).toBe('Elements: 3');
    expect(document.activeElement).toBe(root.querySelector('[data-confirm-delete]'));
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-confirm-delete]')!.click();
      await settle();
    });
    expect(log).toEqual([
      'ready',
      'delete 1,2,21,22,3',
      'scene 1,2,21,22,3',
      'visibility',
      'frame',
    ]);
    expect(selection.value.multi).toEqual([]);
    expect(root.querySelector('[data-viewer-delete]')).toBeNull();
  });

  test('confirming waits for the viewer to be ready', async () => {
    let ready: () => void = () => {};
    act(() => render(<DeleteDialog deps={deps(new Promise((r) => (ready = r)))} />, root));
    selectionStore.select(5);
    await press('Delete');
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-confirm-delete]')!.click();
      await settle();
    });
    expect(log).toEqual([]);
    await act(async () => {
      ready();
      await settle();
    });
    expect(log[1]).toBe('delete 5');
  });

  test.each([
    ['the selection is empty', () => {}],
    ['a text field has the focus', () => selectionStore.select(1), 'input'],
    ['a markup shape is selected', () => ((blockers.markup = true), selectionStore.select(1))],
    ['a measurement is selected', () => ((blockers.measure = true), selectionStore.select(1))],
    ['the key was handled already', () => selectionStore.select(1), 'handled'],
  ])('nothing opens when %s', async (_name, setup, how?: string) => {
    setup();
    const input = document.createElement('input');
    root.appendChild(input);
    await press('Delete', how === 'input' ? input : document.body, how === 'handled');
    expect(pendingDeletion.value).toBeNull();
    expect(root.querySelector('[data-viewer-delete]')).toBeNull();
  });

  test('a build that cannot delete says so and asks nothing', async () => {
    stop();
    let refusals = 0;
    stop = installDeleteKeys({
      markupShapeSelected: () => false,
      measurementSelected: () => false,
      refuseDeleting: () => (refusals++, true),
    });
    selectionStore.select(3);
    await press('Delete');
    expect(refusals).toBe(1);
    expect(pendingDeletion.value).toBeNull();
    expect(root.querySelector('[data-viewer-delete]')).toBeNull();
    // Nothing was selected to delete: no word either.
    selectionStore.clear();
    await press('Delete');
    expect(refusals).toBe(1);
  });

  test('Escape closes an open confirmation, and otherwise clears the selection', async () => {
    selectionStore.select(4);
    await press('Delete');
    await press('Escape');
    expect(pendingDeletion.value).toBeNull();
    expect(selection.value.selectedId).toBe(4);
    await press('Escape');
    expect(selection.value.selectedId).toBeNull();
  });

  test('cancel closes the confirmation and deletes nothing', async () => {
    selectionStore.select(4);
    await press('Delete');
    await act(async () => {
      root.querySelector<HTMLButtonElement>('[data-cancel-delete]')!.click();
      await settle();
    });
    expect(pendingDeletion.value).toBeNull();
    expect(log).toEqual([]);
  });
});
