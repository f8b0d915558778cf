// The data-dictionary panel: without an address it says so; a lookup's late answer is dropped
// when a newer one started; the service's texts show as text; the rails offer the panel.

import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { SIDE_PANEL_IDS } from '../src/platform/dock/dock_state';
import { BSDD_ADDRESS_KEY, type BsddClass } from '../src/panels/structure/bsdd';
import { BsddPanel } from '../src/panels/structure/BsddPanel';
import { bsddState, initialBsdd, lookup, patchBsdd } from '../src/panels/structure/bsdd_state';
import { newRoot, tearDownView } from './view_root';

let root: HTMLElement;
beforeEach(() => {
  root = newRoot();
  window.localStorage.removeItem(BSDD_ADDRESS_KEY);
  bsddState.value = initialBsdd();
});
afterEach(() => {
  tearDownView(root, null);
  window.localStorage.removeItem(BSDD_ADDRESS_KEY);
  bsddState.value = initialBsdd();
});

const cls = (name: string): BsddClass => ({
  uri: `u:${name}`,
  code: name,
  name,
  definition: '<img src=x onerror="window.__hit=1">',
  properties: [
    {
      code: 'FireRating',
      name: 'Fire',
      uri: '',
      description: '',
      dataType: 'String',
      propertySet: 'Pset_<i>x</i>',
      units: [],
    },
  ],
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('the data-dictionary panel', () => {
  test('without an address it says no service is set', () => {
    render(<BsddPanel />, root);
    expect(root.querySelector('[data-bsdd-unset]')?.textContent).toBe(
      'No data-dictionary service is set.',
    );
    expect(root.querySelector('[data-bsdd-lookup]')).toBeNull();
  });

  test('a late answer of an older lookup is dropped', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<BsddClass | null>>>();
    const client = {
      lookupClass: (ifcClass: string) => {
        const d = deferred<BsddClass | null>();
        answers.set(ifcClass, d);
        return d.promise;
      },
    };
    patchBsdd({ ifcClass: 'IfcWall' });
    const first = lookup(client);
    patchBsdd({ ifcClass: 'IfcSlab' });
    const second = lookup(client);
    answers.get('IfcSlab')!.resolve(cls('Slab'));
    await second;
    answers.get('IfcWall')!.resolve(cls('Wall'));
    await first;
    expect(bsddState.peek()).toMatchObject({ loading: false, found: { name: 'Slab' } });
  });

  test('the service texts show as text, never as markup', () => {
    window.localStorage.setItem(BSDD_ADDRESS_KEY, 'http://127.0.0.1:1');
    bsddState.value = { ...initialBsdd(), ifcClass: 'IfcWall', found: cls('<b>Wall</b>') };
    render(<BsddPanel />, root);
    expect(root.querySelector('[data-bsdd-name]')?.textContent).toBe('<b>Wall</b>');
    expect(root.querySelector('.bsdd-definition')?.textContent).toContain('<img');
    expect(root.querySelector('b, img, i')).toBeNull();
    expect(root.querySelector('[data-bsdd-set]')?.getAttribute('data-bsdd-set')).toBe(
      'Pset_<i>x</i>',
    );
  });

  test('both rails offer the panel', () => {
    expect(SIDE_PANEL_IDS.left).toContain('bsdd');
    expect(SIDE_PANEL_IDS.right).toContain('bsdd');
  });
});
