// The data-dictionary panel's state: the dictionaries offered, the class looked up for an IFC
// type, and what adding its sets did. Each lookup takes a sequence number; an answer that
// arrives after a newer lookup started is dropped.

import { signal } from '@preact/signals';
import {
  BSDD_DICTIONARY_KEY,
  BsddClient,
  bsddAddress,
  IFC_DICTIONARY,
  type BsddClass,
  type BsddDictionary,
} from './bsdd';

export interface BsddState {
  dictionaries: BsddDictionary[];
  dictionary: string;
  ifcClass: string;
  loading: boolean;
  found: BsddClass | null;
  /** True once a lookup answered "no class". */
  none: boolean;
  error: string | null;
  added: number | null;
}

function storedDictionary(): string {
  try {
    return window.localStorage.getItem(BSDD_DICTIONARY_KEY) || IFC_DICTIONARY.uri;
  } catch {
    return IFC_DICTIONARY.uri;
  }
}

export function initialBsdd(): BsddState {
  return {
    dictionaries: [IFC_DICTIONARY],
    dictionary: storedDictionary(),
    ifcClass: '',
    loading: false,
    found: null,
    none: false,
    error: null,
    added: null,
  };
}

export const bsddState = signal<BsddState>(initialBsdd());

export function patchBsdd(next: Partial<BsddState>): void {
  bsddState.value = { ...bsddState.peek(), ...next };
}

export function chooseDictionary(uri: string): void {
  patchBsdd({ dictionary: uri, found: null, none: false });
  try {
    window.localStorage.setItem(BSDD_DICTIONARY_KEY, uri);
  } catch {
    // Kept for this page only.
  }
}

/** The client sees the address as set now; null without one. */
let client: { address: string; client: BsddClient } | null = null;
export function currentClient(): BsddClient | null {
  const address = bsddAddress();
  if (!address) return null;
  if (client?.address !== address) client = { address, client: new BsddClient({ address }) };
  return client.client;
}

let seq = 0;

/** Loads the dictionary list into the state. */
export async function loadDictionaries(
  c: Pick<BsddClient, 'dictionaries'> | null = currentClient(),
): Promise<void> {
  if (!c) return;
  const list = await c.dictionaries();
  const chosen = list.some((d) => d.uri === bsddState.peek().dictionary)
    ? bsddState.peek().dictionary
    : IFC_DICTIONARY.uri;
  patchBsdd({ dictionaries: list, dictionary: chosen });
}

/** Looks up the class of the state's IFC type; a newer lookup's answer always wins. */
export async function lookup(
  c: Pick<BsddClient, 'lookupClass'> | null = currentClient(),
): Promise<void> {
  const s = bsddState.peek();
  const ifcClass = s.ifcClass.trim();
  if (!c || ifcClass === '') return;
  const mine = ++seq;
  patchBsdd({ loading: true, error: null, found: null, none: false, added: null });
  try {
    const found = await c.lookupClass(ifcClass, s.dictionary);
    if (mine !== seq) return;
    patchBsdd({ loading: false, found, none: found === null });
  } catch (err) {
    if (mine !== seq) return;
    patchBsdd({ loading: false, error: err instanceof Error ? err.message : String(err) });
  }
}
