// Which EPSG CRSs a WKT text (WKT1 or WKT2, as point-cloud headers carry it) names: the
// horizontal CRS and, inside a compound CRS, the vertical one.

interface Node {
  name: string;
  /** Quoted texts and bare words directly inside the brackets. */
  values: string[];
  children: Node[];
}

/** Parses NAME[…] nodes; brackets inside double quotes are text. Malformed tails are dropped. */
function parse(text: string): Node[] {
  const roots: Node[] = [];
  const stack: Node[] = [];
  let i = 0;
  let word = '';
  const flushWord = () => {
    const w = word.trim();
    word = '';
    if (w !== '' && stack.length > 0) (stack[stack.length - 1] as Node).values.push(w);
  };
  while (i < text.length) {
    const ch = text[i] as string;
    if (ch === '"') {
      let j = i + 1;
      let value = '';
      while (j < text.length) {
        if (text[j] === '"') {
          if (text[j + 1] === '"') {
            value += '"';
            j += 2;
            continue;
          }
          break;
        }
        value += text[j];
        j++;
      }
      if (stack.length > 0) (stack[stack.length - 1] as Node).values.push(value);
      word = '';
      i = j + 1;
      continue;
    }
    if (ch === '[' || ch === '(') {
      const node: Node = { name: word.trim().toUpperCase(), values: [], children: [] };
      word = '';
      if (stack.length > 0) (stack[stack.length - 1] as Node).children.push(node);
      else roots.push(node);
      stack.push(node);
    } else if (ch === ']' || ch === ')') {
      flushWord();
      stack.pop();
    } else if (ch === ',') {
      // A word before a comma is a bare value, unless a bracket follows it (then it is a name).
      flushWord();
    } else {
      word += ch;
    }
    i++;
  }
  return roots;
}

const HORIZONTAL = new Set(['PROJCRS', 'PROJCS', 'GEOGCRS', 'GEOGCS', 'PROJECTEDCRS', 'GEODCRS']);
const VERTICAL = new Set(['VERTCRS', 'VERT_CS', 'VERTICALCRS']);
const COMPOUND = new Set(['COMPOUNDCRS', 'COMPD_CS']);

function epsgId(node: Node): string | null {
  for (const c of node.children) {
    if (
      (c.name === 'ID' || c.name === 'AUTHORITY') &&
      (c.values[0] ?? '').toUpperCase() === 'EPSG'
    ) {
      const code = (c.values[1] ?? '').trim();
      if (/^\d+$/.test(code)) return `EPSG:${code}`;
    }
  }
  return null;
}

export interface WktCrsIds {
  horizontalId?: string;
  verticalId?: string;
}

/** The EPSG ids a WKT text names; empty when it names none. */
export function identifyWktCrs(text: string): WktCrsIds {
  const out: WktCrsIds = {};
  for (const root of parse(text)) {
    if (COMPOUND.has(root.name)) {
      const h = root.children.find((c) => HORIZONTAL.has(c.name));
      const v = root.children.find((c) => VERTICAL.has(c.name));
      const hid = h ? epsgId(h) : null;
      const vid = v ? epsgId(v) : null;
      if (hid) out.horizontalId = hid;
      if (vid) out.verticalId = vid;
      return out;
    }
    if (HORIZONTAL.has(root.name)) {
      const id = epsgId(root);
      if (id) out.horizontalId = id;
      return out;
    }
    if (VERTICAL.has(root.name)) {
      const id = epsgId(root);
      if (id) out.verticalId = id;
      return out;
    }
  }
  return out;
}
