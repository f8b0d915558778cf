// The properties panel's assembly tools: what each offers for which element, and the edit it
// asks the store for.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { selection, selectionStore } from '../src/data/stores/selection';
import {
  AssemblyTools,
  AssignMaterial,
  CombineTool,
  type AssemblyToolsProps,
} from '../src/panels/properties/AssemblyTools';
import { editsWith } from './properties_fixture';
import { newRoot } from './view_root';

let root: HTMLElement;
beforeEach(() => {
  root = newRoot();
});
afterEach(() => {
  render(null, root);
  root.remove();
  selectionStore.clear();
});

async function show(node: preact.ComponentChild): Promise<void> {
  await act(async () => {
    render(node, root);
  });
}
const buttons = () => [...root.querySelectorAll('button')].map((b) => b.textContent);
const button = (text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === text)!;
async function click(el: HTMLElement): Promise<void> {
  await act(async () => el.click());
}

// Assembly #10 of plain parts #11 and #12; #20 is an assembly holding the assembly #10.
const PARTS: Record<number, number[]> = { 10: [11, 12], 20: [10] };
function tools(over: Partial<AssemblyToolsProps> = {}) {
  const edits = editsWith({
    assemblyParts: (id: number) => PARTS[id] ?? [],
    promoteChild: vi.fn(() => true),
    explodeAssembly: vi.fn(() => true),
  });
  const onBake = vi.fn();
  const props: AssemblyToolsProps = {
    id: 10,
    ifcClass: 'IfcElementAssembly',
    partOf: null,
    edits,
    onBake,
    ...over,
  };
  return { props, edits, onBake };
}

describe('assembly tools', () => {
  test.each<[string, Partial<AssemblyToolsProps>, string[]]>([
    ['an assembly of plain parts', {}, ['Explode the assembly', 'Bake into one']],
    [
      'a part of an assembly',
      {
        id: 11,
        ifcClass: 'IfcPlate',
        partOf: { id: 10, name: 'Frame', class: 'IfcElementAssembly' },
      },
      ['Move up a level — out of Frame'],
    ],
    ['an assembly of assemblies', { id: 20 }, ['Explode the assembly']],
    ['a storey that holds parts', { ifcClass: 'IfcBuildingStorey' }, ['Explode the assembly']],
    ['an assembly without a bake route', { onBake: undefined }, ['Explode the assembly']],
  ])('%s offers %j', async (_, over, expected) => {
    await show(<AssemblyTools {...tools(over).props} />);
    expect(buttons()).toEqual(expected);
  });

  test('exploding clears the selection; moving up asks for the part', async () => {
    selectionStore.select(10);
    const { props, edits } = tools();
    await show(<AssemblyTools {...props} />);
    await click(button('Explode the assembly'));
    expect(edits.explodeAssembly).toHaveBeenCalledWith(10);
    expect(selection.peek().selectedId).toBeNull();
    const part = tools({ id: 11, partOf: { id: 10, name: '', class: 'IfcElementAssembly' } });
    await show(<AssemblyTools {...part.props} />);
    await click(button('Move up a level — out of IfcElementAssembly'));
    expect(part.edits.promoteChild).toHaveBeenCalledWith(11);
  });

  test('the bake target is an IFC class name, the proxy class by default', async () => {
    const { props, onBake } = tools();
    await show(<AssemblyTools {...props} />);
    const input = root.querySelector('input')!;
    expect(input.value).toBe('IfcBuildingElementProxy');
    await act(async () => {
      input.value = 'Column';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(button('Bake into one').disabled).toBe(true);
    expect(root.textContent).toContain('Not an IFC class name');
    await act(async () => {
      input.value = ' IfcColumn ';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click(button('Bake into one'));
    expect(onBake).toHaveBeenCalledWith(10, 'IfcColumn');
  });
});

test('combining needs two elements and selects the new assembly', async () => {
  const combineIntoAssembly = vi.fn(() => 1401);
  const edits = editsWith({ combineIntoAssembly });
  await show(<CombineTool ids={[5]} edits={edits} />);
  expect(buttons()).toEqual([]);
  await show(<CombineTool ids={[5, 6]} edits={edits} />);
  await click(button('Combine the selected elements into a new assembly'));
  expect(combineIntoAssembly).toHaveBeenCalledWith([5, 6]);
  expect(selection.peek().selectedId).toBe(1401);
});

test('assigning a material gives the chosen definition to the element', async () => {
  const assignMaterial = vi.fn(() => true);
  const edits = editsWith({
    assignableMaterials: () => [
      { id: 300, label: 'Brick' },
      { id: 301, label: 'Concrete' },
    ],
    assignedMaterialDef: () => 300,
    assignMaterial,
  });
  await show(<AssignMaterial id={40} modelId="m0" edits={edits} />);
  const select = root.querySelector('select')!;
  expect(select.value).toBe('300');
  await act(async () => {
    select.value = '301';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  expect(assignMaterial).toHaveBeenCalledWith(40, 301);
});
