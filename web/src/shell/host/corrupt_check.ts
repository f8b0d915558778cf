// The "looks corrupt" rule: a STEP model whose entity index holds shapes but no element at all was
// most likely cut or written wrongly; the user is told rather than shown an empty scene.

import { entities, type EntityRecord, type SchemaName } from '../../data/schema/schema_tables';
import type { ModelData } from '../../data/sync/store';

/** Keywords that show the file carries geometry meant for products. */
const SHAPE_KEYWORDS: ReadonlySet<string> = new Set([
  'IFCPRODUCTDEFINITIONSHAPE',
  'IFCSHAPEREPRESENTATION',
  'IFCTRIANGULATEDFACESET',
]);

// Broad on purpose: any element of any schema (building, distribution, furnishing, civil,
// geographic, transport, features) and the old proxy counts, so a sound model never trips the rule.
// Their subtypes come from every schema's tables, whatever schema the store claims; the named
// leaves stay in for the case the tables cannot be read.
const ELEMENT_ROOTS: ReadonlySet<string> = new Set([
  'IFCELEMENT',
  'IFCBUILTELEMENT',
  'IFCBUILDINGELEMENT',
  'IFCPROXY',
  'IFCWALL',
  'IFCWALLSTANDARDCASE',
  'IFCSLAB',
  'IFCBEAM',
  'IFCCOLUMN',
  'IFCDOOR',
  'IFCWINDOW',
  'IFCROOF',
  'IFCMEMBER',
  'IFCPLATE',
  'IFCBUILDINGELEMENTPROXY',
  'IFCFURNISHINGELEMENT',
  'IFCFLOWSEGMENT',
  'IFCFLOWTERMINAL',
]);

const SCHEMAS: readonly SchemaName[] = ['IFC2X3', 'IFC4', 'IFC4X3'];

function descendants(records: readonly EntityRecord[], roots: ReadonlySet<string>): string[] {
  const parent = new Map(records.map((r) => [r.name.toUpperCase(), r.parent?.toUpperCase()]));
  const out: string[] = [];
  for (const name of parent.keys()) {
    const seen = new Set<string>();
    for (let at: string | undefined = name; at && !seen.has(at); at = parent.get(at)) {
      if (roots.has(at)) {
        out.push(name);
        break;
      }
      seen.add(at);
    }
  }
  return out;
}

let elementTypes: Promise<ReadonlySet<string>> | null = null;

/** The upper-case names of every element type of every schema the front end knows. */
export function elementKeywords(): Promise<ReadonlySet<string>> {
  return (elementTypes ??= (async () => {
    const out = new Set(ELEMENT_ROOTS);
    for (const schema of SCHEMAS) {
      const table = await entities(schema);
      if (table.ok) for (const name of descendants(table.value, ELEMENT_ROOTS)) out.add(name);
    }
    return out;
  })());
}

/** A store that can list the keywords of its whole entity index, shapes included. */
interface KeywordIndex {
  typeKeywords(): readonly string[];
}

function hasKeywordIndex(store: ModelData): store is ModelData & KeywordIndex {
  return typeof (store as Partial<KeywordIndex>).typeKeywords === 'function';
}

/** The upper-case keywords the store's entity index holds. */
function keywordsOf(store: ModelData): Set<string> {
  if (hasKeywordIndex(store)) return new Set(store.typeKeywords().map((k) => k.toUpperCase()));
  const out = new Set<string>();
  for (const id of store.ids()) {
    const type = store.entity(id)?.type;
    if (type) out.add(type.toUpperCase());
  }
  return out;
}

/** Whether the file has shape records but no element at all to carry them, which no sound
 *  export produces. A model without entity data is never judged. */
export async function looksCorrupt(store: ModelData | null): Promise<boolean> {
  if (!store) return false;
  const keywords = keywordsOf(store);
  if (![...keywords].some((k) => SHAPE_KEYWORDS.has(k))) return false;
  const elements = await elementKeywords();
  return ![...keywords].some((k) => elements.has(k));
}

/** The models a finished open leaves in the corrupt list: an added model joins it, a replacing
 *  open starts it again. */
export function nextCorruptList(
  list: readonly string[],
  name: string,
  corrupt: boolean,
  add: boolean,
): readonly string[] {
  const kept = add ? list : [];
  return corrupt ? [...kept, name] : kept;
}
