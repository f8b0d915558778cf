import { afterEach, describe, expect, test } from 'vitest';
import { EditStateReplica, STALE_EDIT_TEXT } from '../src/platform/edit_state';
import { SHARED_STATE_EVENT, SharedStateReplica } from '../src/platform/shared_state';
import { editShortcut, installEditShortcuts, normalisedKey } from '../src/platform/shortcuts';
import { installBridge, settle, type FakeBridge, type Handler } from './fake_bridge';

let bridge: FakeBridge | null = null;
let replica: SharedStateReplica | null = null;
const cleanups: (() => void)[] = [];

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  replica?.reset();
  replica = null;
  bridge?.uninstall();
  bridge = null;
  document.body.innerHTML = '';
});

function press(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

describe('edit shortcuts', () => {
  test.each([
    [{ code: 'KeyZ', key: 'z', ctrlKey: true }, 'native_edit_undo'],
    [{ code: 'KeyZ', key: 'Z', ctrlKey: true, shiftKey: true }, 'native_edit_redo'],
    [{ code: 'KeyY', key: 'y', ctrlKey: true }, 'native_edit_redo'],
    // A Cyrillic layout puts "я" where Z is; the shortcut follows the key, not the letter.
    [{ code: 'KeyZ', key: 'я', ctrlKey: true }, 'native_edit_undo'],
    [{ code: 'Delete', key: 'Delete' }, 'native_delete_request'],
    [{ code: 'Delete', key: 'Delete', shiftKey: true }, 'native_delete_request'],
    [{ code: 'Delete', key: 'Delete', ctrlKey: true }, null],
    [{ code: 'Delete', key: 'Delete', altKey: true }, null],
    [{ code: 'KeyZ', key: 'z', ctrlKey: true, altKey: true }, null],
    [{ code: 'KeyZ', key: 'z' }, null],
    [{ code: 'KeyZ', key: 'z', ctrlKey: true, repeat: true }, null],
  ])('%j gives %s', (init, command) => {
    expect(editShortcut(new KeyboardEvent('keydown', init))).toBe(command);
  });

  test.each([
    [{ code: 'ShiftRight', key: 'Shift' }, 'shift'],
    [{ code: 'ControlLeft', key: 'Control' }, 'control'],
    [{ code: 'AltRight', key: 'AltGraph' }, 'alt'],
    [{ code: 'ArrowUp', key: 'ArrowUp' }, 'arrowup'],
    [{ code: 'Digit1', key: '!' }, '!'],
  ])('key %j is %s', (init, key) => {
    expect(normalisedKey(new KeyboardEvent('keydown', init))).toBe(key);
  });

  test('Ctrl+Shift+Z sends native_edit_redo; Ctrl+Z in a text field sends nothing', async () => {
    bridge = installBridge();
    cleanups.push(installEditShortcuts());
    const redo = press({ code: 'KeyZ', key: 'Z', ctrlKey: true, shiftKey: true });
    await settle();
    expect(redo.defaultPrevented).toBe(true);
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([['native_edit_redo', {}]]);

    document.body.innerHTML =
      '<input id="i"><textarea id="t"></textarea><div contenteditable="true"><b id="c">x</b></div>' +
      '<div role="textbox" id="r"></div>';
    for (const id of ['i', 't', 'c', 'r']) {
      const e = press({ code: 'KeyZ', key: 'z', ctrlKey: true }, document.getElementById(id)!);
      expect(e.defaultPrevented).toBe(false);
    }
    const handled = new KeyboardEvent('keydown', { code: 'KeyZ', ctrlKey: true, cancelable: true });
    handled.preventDefault();
    document.body.dispatchEvent(handled);
    await settle();
    expect(bridge.names()).toEqual(['native_edit_redo']);
  });

  test('a Delete sent to the window itself asks for deletion, once', async () => {
    bridge = installBridge();
    cleanups.push(installEditShortcuts());
    const e = new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(bridge.names()).toEqual(['native_delete_request']);
  });
});

describe('edit-state replica', () => {
  interface Doc {
    revision: number;
    undoDepth?: number;
    deleted?: number[];
    snapshot?: unknown;
  }

  function editHub(opts: {
    doc: Doc | (() => Doc);
    fail?: string;
    reply?: (cmd: string) => unknown;
  }): Handler {
    return (cmd) => {
      if (cmd === 'shared_state_snapshot') return {};
      if (cmd === 'native_edit_snapshot')
        return typeof opts.doc === 'function' ? opts.doc() : opts.doc;
      if (cmd === opts.fail) throw `${cmd} refused`;
      return opts.reply?.(cmd) ?? null;
    };
  }

  function replicaOver(handler: Handler): EditStateReplica {
    bridge = installBridge(handler, 'native-renderer-left');
    replica = new SharedStateReplica();
    const edits = new EditStateReplica(true, replica);
    cleanups.push(() => edits.dispose());
    return edits;
  }

  test('commands go one by one, each with the revision it expects', async () => {
    let rev = 3;
    const edits = replicaOver(
      editHub({
        doc: () => ({ revision: rev, deleted: rev > 3 ? [rev] : [] }),
        reply: (cmd) => (cmd === 'notice_post' ? null : { revision: ++rev, deleted: [rev] }),
      }),
    );
    edits.queue('native_edit_undo');
    edits.queue('native_edit_redo');
    await edits.flush();
    const sentArgs = bridge!.calls
      .filter((c) => c.cmd.startsWith('native_edit_'))
      .map((c) => [c.cmd, c.args]);
    // The first has no full snapshot to start from, so it fetches one.
    expect(sentArgs).toEqual([
      ['native_edit_snapshot', {}],
      ['native_edit_undo', { revision: 3 }],
      ['native_edit_snapshot', {}],
      ['native_edit_redo', { revision: 4 }],
    ]);
    expect(edits.document.value.revision).toBe(5);
    expect([edits.isDeleted(5), edits.count]).toEqual([true, 1]);
  });

  test('a failure drops the commands queued behind it, resets and posts a notice', async () => {
    const edits = replicaOver(
      editHub({ doc: { revision: 2, snapshot: {} }, fail: 'native_edit_undo' }),
    );
    edits.queue('native_edit_undo');
    edits.queue('native_edit_redo');
    await expect(edits.flush()).rejects.toBe('native_edit_undo refused');
    await settle();
    expect(bridge!.names()).not.toContain('native_edit_redo');
    expect(bridge!.calls.find((c) => c.cmd === 'notice_post')?.args).toEqual({
      text: 'native_edit_undo refused',
    });
    // The next command starts afresh.
    edits.queue('native_edit_redo');
    await edits.flush();
    expect(bridge!.names()).toContain('native_edit_redo');
  });

  test('an edit on a document with steps this page never saw is refused', async () => {
    const edits = replicaOver(editHub({ doc: { revision: 7, undoDepth: 2 } }));
    edits.submit({ transforms: {} });
    await expect(edits.flush()).rejects.toThrow(STALE_EDIT_TEXT);
    expect(bridge!.names()).not.toContain('native_edit_apply');
  });

  test('the hub document only moves forward', async () => {
    const edits = replicaOver(editHub({ doc: { revision: 0 } }));
    await settle();
    const change = (revision: number, deleted: number[]) =>
      bridge!.emit(SHARED_STATE_EVENT, {
        key: 'native.edits',
        rev: revision + 10,
        origin: '',
        value: { revision, deleted, undoDepth: 1, redoDepth: 0, request: null },
      });
    change(4, [1, 2]);
    change(3, [9]);
    expect([...edits.deletedIds.value]).toEqual([1, 2]);
  });

  test('outside native renderer mode nothing is queued', async () => {
    bridge = installBridge();
    replica = new SharedStateReplica();
    const edits = new EditStateReplica(false, replica);
    cleanups.push(() => edits.dispose());
    edits.queue('native_edit_undo');
    await edits.flush();
    expect(bridge.names().filter((n) => n.startsWith('native_'))).toEqual([]);
  });
});
