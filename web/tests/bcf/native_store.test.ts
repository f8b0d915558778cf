// The desktop's document store over a fake IPC client.
import { describe, expect, test, vi } from 'vitest';
import {
  startNativeDocumentStore,
  type NativeDocumentDeps,
} from '../../src/panels/bcf/native_store';
import { ViewsStore, type ViewsDocument } from '../../src/panels/bcf/views_store';

const view = { id: 'v1', title: 'Stored', viewpoint: { guid: 'v1' }, comments: [] };

function fake(
  get: () => Promise<unknown>,
  set: (d: ViewsDocument) => Promise<void> = async () => {},
) {
  const notices: string[] = [];
  const sets: ViewsDocument[] = [];
  const deps: NativeDocumentDeps = {
    get,
    set: (d) => {
      sets.push(d);
      return set(d);
    },
    notice: (t) => notices.push(t),
  };
  return { deps, notices, sets };
}

describe('native document store', () => {
  test('a stored document becomes the list and every change is saved', async () => {
    const store = new ViewsStore({ storage: null, native: true });
    const { deps, sets, notices } = fake(async () => ({
      version: 1,
      author: 'me@x.com',
      views: [view],
    }));
    await startNativeDocumentStore(store, deps);
    expect(store.views.value.map((v) => v.title)).toEqual(['Stored']);
    expect(store.author.value).toBe('me@x.com');
    store.rename('v1', 'Renamed');
    await vi.waitFor(() => expect(sets.at(-1)?.views[0]?.title).toBe('Renamed'));
    expect(notices).toEqual([]);
    expect(store.busy.value).toBe(false);
  });

  test('nothing stored gives an empty list with the current author', async () => {
    const store = new ViewsStore({ storage: null, native: true });
    await startNativeDocumentStore(store, fake(async () => null).deps);
    expect(store.views.value).toEqual([]);
    expect(store.storageError.value).toBeNull();
  });

  test('an unreadable file installs no persister and turns capture and import off', async () => {
    const store = new ViewsStore({ storage: null, native: true });
    const { deps, notices, sets } = fake(async () => {
      throw 'native-bcf.json: Permission denied';
    });
    await startNativeDocumentStore(store, deps);
    expect(notices).toEqual(['BCF storage unavailable: native-bcf.json: Permission denied']);
    expect(store.storageError.value).toBe('native-bcf.json: Permission denied');
    store.add(undefined, { guid: 'n1' });
    await new Promise((r) => setTimeout(r, 0));
    expect(sets).toEqual([]);
  });

  test('a failed save posts its error and later saves still run', async () => {
    const store = new ViewsStore({ storage: null, native: true });
    let fail = true;
    const { deps, notices, sets } = fake(
      async () => null,
      async () => {
        if (fail) {
          fail = false;
          throw 'disk full';
        }
      },
    );
    await startNativeDocumentStore(store, deps);
    store.add('a', { guid: 'a1' });
    await vi.waitFor(() => expect(notices).toEqual(['BCF save failed: disk full']));
    store.add('b', { guid: 'b1' });
    await vi.waitFor(() => expect(sets.at(-1)?.views.map((v) => v.title)).toEqual(['a', 'b']));
  });
});
