import { describe, expect, test, vi } from 'vitest';
import { measureCanvas } from './viewer_measure_tool_fixture';

function distanceBetween(tool: ReturnType<typeof measureCanvas>['tool'], x: number): void {
  tool.click(1, 1, false);
  tool.click(x, 99, false);
  tool.keyDown({ key: 'Enter' });
}

describe('undo through the shared annotation history', () => {
  test('Ctrl+Z and Ctrl+Y step back and forth; Shift+Ctrl+Z redoes too', () => {
    const { store, tool } = measureCanvas();
    store.start('distance');
    distanceBetween(tool, 199);
    distanceBetween(tool, 1);
    expect(tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true })).toBe(true);
    expect(store.state.value.chains).toHaveLength(1);
    tool.keyDown({ key: 'y', code: 'KeyY', ctrlKey: true });
    expect(store.state.value.chains).toHaveLength(2);
    tool.keyDown({ key: 'z', code: 'KeyZ', metaKey: true });
    tool.keyDown({ key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true });
    expect(store.state.value.chains).toHaveLength(2);
  });

  test('after 100 changes the oldest undo is gone', () => {
    const { store, tool, history } = measureCanvas();
    store.start('distance');
    for (let i = 0; i < 101; i++) distanceBetween(tool, i % 2 ? 199 : 1);
    expect(store.state.value.chains).toHaveLength(101);
    expect(history.depth).toBe(100);
    for (let i = 0; i < 100; i++) tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(store.state.value.chains).toHaveLength(1);
    expect(history.canUndo).toBe(false);
    tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(store.state.value.chains).toHaveLength(1);
  });

  test('a markup change in between is undone in its turn', () => {
    const { store, tool, history } = measureCanvas();
    const markup = { undo: vi.fn(), redo: vi.fn() };
    history.register('markup', markup);
    store.start('distance');
    distanceBetween(tool, 199);
    history.record('markup');
    tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(markup.undo).toHaveBeenCalledTimes(1);
    expect(store.state.value.chains).toHaveLength(1);
    tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true });
    expect(store.state.value.chains).toHaveLength(0);
  });
});

describe('Escape, selecting and deleting', () => {
  test('Escape finishes the chain, turns the tool off and leaves the other tools', () => {
    const leaveOtherTools = vi.fn();
    const { store, tool, flush } = measureCanvas({ leaveOtherTools });
    store.start('distance');
    tool.click(1, 1, false);
    tool.click(199, 1, false);
    tool.pointerMove(150, 50, false);
    flush();
    expect(tool.keyDown({ key: 'Escape' })).toBe(true);
    const s = store.state.value;
    expect(s.active).toBe(false);
    expect(s.chains).toHaveLength(1);
    expect(s.preview).toBeNull();
    expect(tool.snap.value).toBeNull();
    expect(leaveOtherTools).toHaveBeenCalledTimes(1);
    // Off, the tool leaves clicks and keys to the page: Ctrl+Z then undoes element edits.
    expect(tool.click(5, 5, false)).toBe(false);
    expect(tool.keyDown({ key: 'Enter' })).toBe(false);
    expect(tool.keyDown({ key: 'z', code: 'KeyZ', ctrlKey: true })).toBe(false);
    expect(tool.keyDown({ key: 'Escape' })).toBe(false);
    expect(store.state.value.chains).toHaveLength(1);
  });

  test('in selecting mode a click picks the nearest measurement; Escape deselects, then leaves', () => {
    const leaveOtherTools = vi.fn();
    const shapes = [
      { kind: 'segment' as const, owner: 'c0', a: [0, 0] as const, b: [100, 0] as const },
      { kind: 'segment' as const, owner: 'c1', a: [0, 50] as const, b: [100, 50] as const },
    ];
    const { store, tool } = measureCanvas({ leaveOtherTools, pickShapes: () => shapes });
    store.start('distance');
    distanceBetween(tool, 199);
    distanceBetween(tool, 1);
    store.setSelecting(true);
    tool.click(40, 45, false);
    expect(store.state.value.selectedOwner).toBe('c1');
    tool.click(40, 25, false);
    expect(store.state.value.selectedOwner).toBeNull();
    tool.click(40, 3, false);
    expect(store.state.value.selectedOwner).toBe('c0');
    tool.keyDown({ key: 'Escape' });
    expect(store.state.value.selecting).toBe(true);
    expect(store.state.value.selectedOwner).toBeNull();
    expect(leaveOtherTools).not.toHaveBeenCalled();
    tool.keyDown({ key: 'Escape' });
    expect(store.state.value.selecting).toBe(false);
    expect(leaveOtherTools).toHaveBeenCalledTimes(1);
  });

  test.each(['Delete', 'Backspace'])('%s removes the selected measurement', (key) => {
    const { store, tool } = measureCanvas({
      pickShapes: () => [{ kind: 'segment', owner: 'c0', a: [0, 0], b: [100, 0] }],
    });
    store.start('distance');
    distanceBetween(tool, 199);
    distanceBetween(tool, 1);
    store.setSelecting(true);
    tool.click(50, 2, false);
    expect(tool.keyDown({ key })).toBe(true);
    expect(store.state.value.chains).toHaveLength(1);
    expect(store.state.value.chains[0]!.pts[1]).toEqual([0, 1, 0]);
  });
});
