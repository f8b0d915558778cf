import { afterEach, describe, expect, test, vi } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { AppRoot } from '../src/shell/host/app_root';
import { CanvasHost } from '../src/shell/host/canvas_host';
import { installEmbedding, openSampleFromQuery, SAMPLE_NAME } from '../src/shell/host/embedding';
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

  test.each([
    ['the parent asks for the sample', 'message'],
    ['the address asks for the sample', 'query'],
  ])('%s: the later route says it is not available', (_name, how) => {
    const r = root();
    if (how === 'message') {
      const { win, send } = framed();
      installEmbedding(r, win);
      send({ type: 'quovix:embed:open-sample' });
    } else {
      openSampleFromQuery(r, '?sample');
    }
    expect(openError.value).toEqual({ kind: 'not-available', values: { file: SAMPLE_NAME } });
  });
});
