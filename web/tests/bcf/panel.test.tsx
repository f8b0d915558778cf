// The "Saved views" panel in the page: texts stay text, capture needs a viewer and readable
// storage, and a failed or declined import leaves the list as it was.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { strToU8 } from 'fflate';
import { BcfPanel } from '../../src/panels/bcf/BcfPanel';
import { exportNameOf } from '../../src/panels/bcf/BcfMount';
import { installSavedViewHost } from '../../src/panels/bcf/host';
import { ViewsStore } from '../../src/panels/bcf/views_store';

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  installSavedViewHost(null);
});

const q = (sel: string) => root.querySelector(sel) as HTMLElement | null;
const button = (sel: string) => q(sel) as HTMLButtonElement;

function withView(title: string, snapshot?: string) {
  const store = new ViewsStore({ storage: null });
  store.add(title, { guid: 'g1', ...(snapshot ? { snapshot } : {}) });
  return store;
}

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe('saved views panel', () => {
  test('without a model it says so', () => {
    render(<BcfPanel store={new ViewsStore({ storage: null })} modelCount={0} />, root);
    expect(root.textContent).toContain('No model loaded');
    expect(root.textContent).toContain('Open an IFC to capture views.');
    expect(q('.bcf-capture')).toBeNull();
  });

  test('a title with markup shows as that text and creates no element', () => {
    const title = '<img src=x onerror=alert(1)>';
    render(<BcfPanel store={withView(title)} modelCount={1} />, root);
    expect(q('.bcf-view-title')!.textContent).toBe(title);
    expect(root.querySelector('img')).toBeNull();
  });

  test.each([
    ['data:image/png;base64,iVBORw0KGgoAAAAA', true],
    ['data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', false],
    ['https://example.com/a.png', false],
    // Claims PNG, holds SVG text: the bytes decide.
    ['data:image/png;base64,PHN2Zz48L3N2Zz4=', false],
  ])('snapshot %s shown: %s', (snapshot, shown) => {
    render(<BcfPanel store={withView('v', snapshot)} modelCount={1} />, root);
    expect(root.querySelector('img.bcf-snapshot') !== null).toBe(shown);
  });

  test('capture needs a viewer and readable storage', async () => {
    const store = new ViewsStore({ storage: null });
    render(<BcfPanel store={store} modelCount={1} />, root);
    expect(button('.bcf-capture').disabled).toBe(true);
    const capture = vi.fn(async () => ({ viewpoint: { guid: 'c1' } }));
    await act(async () => installSavedViewHost({ capture, restore: async () => {} }));
    expect(button('.bcf-capture').disabled).toBe(false);
    await act(async () => button('.bcf-capture').click());
    await settle();
    expect(store.views.value.map((v) => v.title)).toEqual(['View 1']);
    await act(async () => {
      store.storageError.value = 'native-bcf.json: Is a directory';
    });
    expect(button('.bcf-capture').disabled).toBe(true);
    expect(button('.bcf-import').disabled).toBe(true);
    expect(root.textContent).toContain('BCF storage unavailable: native-bcf.json: Is a directory');
  });

  async function importBytes(bytes: Uint8Array) {
    const input = root.querySelector('input[type=file]') as HTMLInputElement;
    const file = new File([bytes.slice().buffer as ArrayBuffer], 'x.bcf');
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change'));
    });
    await settle();
    await settle();
  }

  test('a file that is not an archive shows the failure and keeps the list', async () => {
    const store = withView('Kept');
    render(<BcfPanel store={store} modelCount={1} />, root);
    await importBytes(strToU8('not a zip'));
    expect(q('.bcf-message')!.textContent).toBe('Could not read that BCF file.');
    expect(store.views.value.map((v) => v.title)).toEqual(['Kept']);
  });

  test('import asks to replace the list; declining keeps it', async () => {
    const store = withView('Kept');
    const archive = new ViewsStore({ storage: null });
    archive.add('Imported', { guid: '11111111-1111-4111-8111-111111111111' });
    const asked: string[] = [];
    let answer = false;
    render(
      <BcfPanel store={store} modelCount={1} confirm={(text) => (asked.push(text), answer)} />,
      root,
    );
    await importBytes(archive.exportArchive());
    expect(asked).toEqual(['Replace 1 saved views?']);
    expect(store.views.value.map((v) => v.title)).toEqual(['Kept']);
    answer = true;
    await importBytes(archive.exportArchive());
    expect(store.views.value.map((v) => v.title)).toEqual(['Imported']);
    expect(q('.bcf-message')!.textContent).toBe('Imported views: 1');
  });

  test('the delete button is off for views of another author', () => {
    const store = withView('Theirs');
    store.views.value = [{ ...store.views.value[0]!, createdBy: 'other@x.com' }];
    render(<BcfPanel store={store} modelCount={1} />, root);
    expect(button('.bcf-delete').disabled).toBe(true);
    expect(button('.bcf-delete').title).toBe('Only the creator can delete this view');
  });
});

describe('per-view fields', () => {
  function change(sel: string, value: string) {
    const el = q(sel) as HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;
    el.value = value;
    el.dispatchEvent(new Event('change'));
  }

  test.each<
    [string, string, (v: ReturnType<ViewsStore['views']['peek']>[number]) => unknown, unknown]
  >([
    ['.bcf-rename', '  Kitchen  ', (v) => v.title, 'Kitchen'],
    // An empty title is refused: the view keeps its name.
    ['.bcf-rename', '   ', (v) => v.title, 'v'],
    ['.bcf-status', 'Resolved', (v) => v.status, 'Resolved'],
    ['.bcf-priority', 'Critical', (v) => v.priority, 'Critical'],
    ['.bcf-assigned', ' architect@example.com ', (v) => v.assignedTo, 'architect@example.com'],
    ['.bcf-due', '2027-02-01', (v) => v.dueDate, '2027-02-01'],
    ['.bcf-labels', 'Structural', (v) => v.labels, 'Structural'],
    ['.bcf-note', 'Check the lintel', (v) => v.note, 'Check the lintel'],
  ])('%s set to %j is stored', async (sel, value, read, expected) => {
    const store = withView('v');
    const saved: unknown[] = [];
    store.installPersister((doc) => saved.push(doc));
    render(<BcfPanel store={store} modelCount={1} />, root);
    await act(async () => change(sel, value));
    expect(read(store.views.value[0]!)).toEqual(expected);
  });

  test('a status choice can be undone to none', async () => {
    const store = withView('v');
    render(<BcfPanel store={store} modelCount={1} />, root);
    await act(async () => change('.bcf-status', 'Open'));
    await act(async () => change('.bcf-status', ''));
    expect(store.views.value[0]!.status).toBeUndefined();
  });

  test('comments: added on Enter, only the author edits their own, texts stay text', async () => {
    const store = withView('v');
    store.setAuthor('me@example.com');
    render(<BcfPanel store={store} modelCount={1} />, root);
    const add = q('.bcf-comment-add') as HTMLInputElement;
    await act(async () => {
      add.value = '<b>mine</b>';
      add.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    });
    expect(add.value).toBe('');
    await act(async () => store.setAuthor('other@example.com'));
    await act(async () => {
      add.value = 'theirs';
      add.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    });
    const rows = root.querySelectorAll('.bcf-comment');
    expect(rows).toHaveLength(2);
    expect(rows[0]!.querySelector('.bcf-comment-text')!.textContent).toBe('<b>mine</b>');
    expect(root.querySelector('.bcf-comment b')).toBeNull();
    // The current author is other@: only the second comment can be edited.
    expect(rows[0]!.querySelector('.bcf-comment-edit-start')).toBeNull();
    await act(async () =>
      (rows[1]!.querySelector('.bcf-comment-edit-start') as HTMLButtonElement).click(),
    );
    await act(async () => change('.bcf-comment-edit', 'theirs, edited'));
    const comments = store.views.value[0]!.comments;
    expect(comments.map((c) => [c.author, c.text])).toEqual([
      ['me@example.com', '<b>mine</b>'],
      ['other@example.com', 'theirs, edited'],
    ]);
    expect(comments[1]!.modifiedDate).toBeDefined();
    expect(q('.bcf-comment-edit')).toBeNull();
  });

  test('the author field sets the author; a blank one is ignored', async () => {
    const store = withView('v');
    render(<BcfPanel store={store} modelCount={1} />, root);
    await act(async () => change('.bcf-author', ' lead@example.com '));
    expect(store.author.value).toBe('lead@example.com');
    await act(async () => change('.bcf-author', '  '));
    expect(store.author.value).toBe('lead@example.com');
  });

  test('"Update view" recaptures the view in place', async () => {
    const store = withView('v');
    const id = store.views.value[0]!.id;
    const viewpoint = { guid: 'other', snapshot: 'data:image/png;base64,iVBORw0KGgoAAAAA' };
    await act(async () =>
      installSavedViewHost({ capture: async () => ({ viewpoint }), restore: async () => {} }),
    );
    render(<BcfPanel store={store} modelCount={1} />, root);
    await act(async () => button('.bcf-update').click());
    await settle();
    const v = store.views.value;
    expect(v).toHaveLength(1);
    expect(v[0]!.id).toBe(id);
    expect(v[0]!.viewpoint.guid).toBe(id);
    expect(v[0]!.snapshot).toBe(viewpoint.snapshot);
  });
});

describe('the desktop archive name', () => {
  test.each<[unknown, string]>([
    [[{ name: 'Architectural', path: '/m/Architectural.ifc' }], 'Architectural'],
    [[{ name: 'x', path: 'C:\\m\\House v1.2.ifczip' }], 'House v1.2'],
    [[{ name: 'Mini Project', path: '' }], 'Mini Project'],
    [[{ path: '/m/.ifc' }], 'views'],
    [[], 'views'],
    [null, 'views'],
  ])('%j gives %j', (records, name) => {
    expect(exportNameOf(records)).toBe(name);
  });
});
