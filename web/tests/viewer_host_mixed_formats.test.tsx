import { signal } from '@preact/signals';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { AppRoot } from '../src/shell/host/app_root';
import { MixedFormatNotice, mixesFormats } from '../src/shell/host/Overlays';

type Model = { id: string; format: string };

describe('the mixed-format notice', () => {
  test.each<[string[], boolean]>([
    [['ifcx', 'step'], true],
    [['step', 'glb', 'ifcx'], true],
    [['ifcx', 'ifcx'], false],
    [['step', 'step'], false],
    [['ifcx', 'glb', 'scan'], false],
    [[], false],
  ])('formats %j mix: %s', (formats, mixed) => {
    expect(mixesFormats(formats.map((format) => ({ format })))).toBe(mixed);
  });

  let host: HTMLElement;
  const models = signal<readonly Model[]>([]);
  const root = { registry: { models } } as unknown as AppRoot;
  const notice = () => host.querySelector('[data-mixed-format-notice]');

  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
    models.value = [];
  });
  afterEach(() => {
    render(null, host);
    host.remove();
  });

  test('shows while an .ifcx sits beside an .ifc; "Got it" hides it until the models change', async () => {
    await act(() => render(<MixedFormatNotice root={root} />, host));
    expect(notice()).toBeNull();
    await act(() => {
      models.value = [{ id: 'a', format: 'step' }];
    });
    expect(notice()).toBeNull();
    await act(() => {
      models.value = [...models.value, { id: 'b', format: 'ifcx' }];
    });
    expect(notice()?.querySelector('.host-card-title')?.textContent).toBe(
      'Mixed IFC5 and IFC/STEP models',
    );
    await act(() => notice()!.querySelector('button')!.click());
    expect(notice()).toBeNull();
    await act(() => {
      models.value = [...models.value, { id: 'c', format: 'step' }];
    });
    expect(notice()).not.toBeNull();
    await act(() => {
      models.value = models.value.filter((m) => m.format !== 'ifcx');
    });
    expect(notice()).toBeNull();
  });
});
