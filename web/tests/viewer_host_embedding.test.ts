import { afterEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost } from '../src/shell/host/canvas_host';
import { installEmbedding, openSampleFromQuery } from '../src/shell/host/embedding';
import { installDockHandlers, openDockTool } from '../src/shell/host/dock_tools';
import { SAMPLE_FILE_NAME, sampleModelUrl } from '../src/shell/host/sample_model';
import { ModelsRegistry } from '../src/shell/host/models';
import { openError } from '../src/shell/host/open_errors';
import { fakeParts } from './viewer_host_fakes';

afterEach(() => {
  openError.value = null;
});

function framed() {
  const parent = { postMessage: vi.fn() };
  const target = new EventTarget();
  const win = Object.assign(target, { parent }) as unknown as Window;
  const send = (data: unknown, source: unknown = parent): void => {
    const e = new Event('message');
    Object.defineProperties(e, { data: { value: data }, source: { value: source } });
    target.dispatchEvent(e);
  };
  return { parent, win, send };
}

function root(): AppRoot {
  const host = new CanvasHost({ parts: fakeParts(() => []) });
  return new AppRoot(host, new ModelsRegistry(new FederationRegistry()), false);
}

describe('inside another page', () => {
  test('says it is ready and opens the files its parent sends', () => {
    const { parent, win, send } = framed();
    const r = root();
    const open = vi.spyOn(r, 'open').mockResolvedValue();
    const remove = installEmbedding(r, win);
    expect(parent.postMessage).toHaveBeenCalledWith(
      { type: 'quovix:embed:ready', version: 1 },
      '*',
    );
    send({ type: 'quovix:embed:open-file', buffer: new Uint8Array([1, 2]).buffer, add: true });
    const [items, add] = open.mock.calls[0]!;
    expect(add).toBe(true);
    expect(items).toHaveLength(1);
    expect(items[0]!.kind === 'file' && items[0]!.file.name).toBe('model.ifc');
    // Messages from anywhere else are not the parent's.
    send({ type: 'quovix:embed:open-file', buffer: new ArrayBuffer(1) }, {});
    expect(open).toHaveBeenCalledTimes(1);
    remove();
    send({ type: 'quovix:embed:open-file', buffer: new ArrayBuffer(1) });
    expect(open).toHaveBeenCalledTimes(1);
  });

  test('says it is ready once, however often it is mounted in the window', () => {
    const { parent, win } = framed();
    const removeA = installEmbedding(root(), win);
    const removeB = installEmbedding(root(), win);
    const ready = parent.postMessage.mock.calls.filter(
      ([m]) => (m as { type: string }).type === 'quovix:embed:ready',
    );
    expect(ready).toHaveLength(1);
    removeA();
    removeB();
  });

  test('"open-sample" opens the sample, then the tool it names; "set-tool" opens its tool', async () => {
    const { win, send } = framed();
    const order: string[] = [];
    let finish = (): void => {};
    const actions = {
      openSample: vi.fn(
        () =>
          new Promise<void>((done) => {
            order.push('sample');
            finish = () => done();
          }),
      ),
      setTool: vi.fn((tool: string) => order.push(`tool:${tool}`)),
    };
    const remove = installEmbedding(root(), win, actions);
    send({ type: 'quovix:embed:open-sample', tool: 'ids' });
    expect(actions.openSample).toHaveBeenCalledTimes(1);
    expect(actions.setTool).not.toHaveBeenCalled(); // the tool waits for the model
    finish();
    await vi.waitFor(() => expect(order).toEqual(['sample', 'tool:ids']));
    send({ type: 'quovix:embed:set-tool', tool: 'clash' });
    send({ type: 'quovix:embed:set-tool', tool: '' });
    send({ type: 'quovix:embed:set-tool', tool: 7 });
    send({ type: 'quovix:embed:set-tool', tool: 'bcf' }, {}); // not the parent
    expect(actions.setTool.mock.calls.map(([t]) => t)).toEqual(['ids', 'clash']);
    remove();
  });

  test('a sample that fails to open still opens the tool', async () => {
    const { win, send } = framed();
    const actions = {
      openSample: vi.fn(() => Promise.reject(new Error('busy'))),
      setTool: vi.fn(),
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    installEmbedding(root(), win, actions);
    send({ type: 'quovix:embed:open-sample', tool: 'ids' });
    await vi.waitFor(() => expect(actions.setTool).toHaveBeenCalledWith('ids'));
    warn.mockRestore();
  });

  test.each([
    ['?sample', 1],
    ['?sample=1&tool=ids', 1],
    ['?tool=ids', 0],
    ['', 0],
  ])('the address %s opens the sample %i time(s)', (search, times) => {
    const actions = { openSample: vi.fn(() => Promise.resolve()), setTool: vi.fn() };
    openSampleFromQuery(actions, search);
    expect(actions.openSample).toHaveBeenCalledTimes(times);
    expect(actions.setTool).not.toHaveBeenCalled();
  });
});

describe('the sample model and the dock requests', () => {
  test('the sample is the bundled house unless a setting names another address', () => {
    expect(SAMPLE_FILE_NAME).toBe('small_house.ifc');
    expect(sampleModelUrl({})).toMatch(/small_house\.ifc/);
    expect(sampleModelUrl({ VITE_QUOVIX_SAMPLE_MODEL_URL: ' https://models.example/s.ifc ' })).toBe(
      'https://models.example/s.ifc',
    );
    expect(sampleModelUrl({ VITE_QUOVIX_SAMPLE_MODEL_URL: '' })).toMatch(/small_house\.ifc/);
  });

  test('a tool asked for before the dock mounts is handed over when it does', () => {
    openDockTool('clash');
    const tool = vi.fn();
    const remove = installDockHandlers(tool, vi.fn());
    expect(tool).toHaveBeenCalledWith('clash');
    openDockTool('ids');
    expect(tool.mock.calls.map(([t]) => t)).toEqual(['clash', 'ids']);
    remove();
    openDockTool('bcf');
    expect(tool).toHaveBeenCalledTimes(2);
    const again = vi.fn();
    installDockHandlers(again, vi.fn())();
    expect(again).toHaveBeenCalledWith('bcf');
  });
});
