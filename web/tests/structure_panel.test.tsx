// The structure editor as a user meets it: the operations menu (simplification hidden), the
// target count, a refusal's text, and one applied edit with its result line.

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { pageModels } from '../src/data/sync/models';
import { EntityListStore } from '../src/data/sync/store';
import { StructurePanel } from '../src/panels/structure/StructurePanel';
import { initialStructure, structureState } from '../src/panels/structure/state';
import { editStore } from '../src/data/edit_store';
import { pageModel } from './page_model';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
beforeEach(() => {
  root = newRoot();
  pageModels.value = [
    pageModel({
      id: 'm',
      maxExpressId: 100,
      store: new EntityListStore('IFC4', [
        { expressId: 1, type: 'IfcWall', name: 'A', globalId: 'a', hasGeometry: true },
        { expressId: 2, type: 'IfcWall', name: 'B', globalId: 'b', hasGeometry: true },
      ]),
    }),
  ];
});
afterEach(() => {
  tearDownView(root, null);
  editStore.clearAll();
  pageModels.value = [];
  structureState.value = initialStructure();
});

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));
const field = (name: string) =>
  root.querySelector<HTMLInputElement>(`[data-structure-field="${name}"]`)!;
async function type(name: string, value: string) {
  await act(() => {
    const el = field(name);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the structure editor', () => {
  test('offers every operation but simplification, and asks for types first', async () => {
    render(<StructurePanel />, root);
    await settle();
    const ops = [...root.querySelectorAll('[data-structure-field="op"] option')].map((o) =>
      o.getAttribute('value'),
    );
    expect(ops).toContain('computeQto');
    expect(ops).toContain('mapTable');
    expect(ops).not.toContain('demesh');
    expect(ops).toHaveLength(13);
    expect(root.querySelector('[data-structure-count]')?.textContent).toBe(
      'Pick one or more IFC types',
    );
  });

  test('a refusal shows its text; a bulk edit shows "Edited elements:" and the count', async () => {
    render(<StructurePanel />, root);
    await type('types', 'IfcWall');
    await settle();
    expect(root.querySelector('[data-structure-count]')?.textContent).toBe('2 target elements');
    await act(() => root.querySelector<HTMLButtonElement>('[data-structure-apply]')!.click());
    await settle();
    expect(root.querySelector('[data-structure-error]')?.textContent).toBe(
      'Enter both a set and a property name.',
    );
    await type('pset', 'Pset_Check');
    await type('prop', 'Done');
    await type('value', 'yes');
    await act(() => root.querySelector<HTMLButtonElement>('[data-structure-apply]')!.click());
    await settle();
    expect(root.querySelector('[data-structure-error]')).toBeNull();
    expect(root.querySelector('[data-structure-result]')?.textContent).toBe('Edited elements: 2');
    expect(editStore.propertiesFor(2)?.[0]?.properties[0]).toMatchObject({
      name: 'Done',
      value: 'yes',
    });
  });
});
