// A small XML reader for the archive's markup and viewpoint files: elements, attributes, text,
// CDATA and the five named and the numeric character references. It needs no DOM, so archives
// are read in a worker as well as in the page, and a thousand small files take milliseconds
// rather than the half second a DOM parser in script took. Anything not well formed gives null,
// as a DOM parser's error document would; entities a document declares itself are not expanded.

export class XmlElement {
  readonly children: XmlElement[] = [];
  /** Text and elements in document order, for the text content. */
  private readonly parts: (string | XmlElement)[] = [];

  constructor(
    /** The name without its namespace prefix. */
    readonly localName: string,
    private readonly attributes: ReadonlyMap<string, string>,
  ) {}

  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }

  get textContent(): string {
    let out = '';
    for (const p of this.parts) out += typeof p === 'string' ? p : p.textContent;
    return out;
  }

  /** @internal */
  addText(text: string): void {
    this.parts.push(text);
  }

  /** @internal */
  addChild(child: XmlElement): void {
    this.children.push(child);
    this.parts.push(child);
  }
}

export interface XmlDocument {
  documentElement: XmlElement;
}

class Malformed extends Error {}

const NAMED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const NAME = /[A-Za-z_:\u00C0-\uFFFF][-A-Za-z0-9_:.\u00B7\u00C0-\uFFFF]*/y;
const SPACE = /[ \t\n\r]*/y;

function decode(raw: string): string {
  if (!raw.includes('&')) return raw;
  return raw.replace(/&([^;&]*);?/g, (whole, ref: string) => {
    if (!whole.endsWith(';')) throw new Malformed('unterminated reference');
    const named = NAMED[ref];
    if (named !== undefined) return named;
    const m = /^#(?:x([0-9a-fA-F]+)|([0-9]+))$/.exec(ref);
    if (!m) throw new Malformed(`unknown entity ${ref}`);
    const code = m[1] !== undefined ? parseInt(m[1], 16) : parseInt(m[2]!, 10);
    if (!(code > 0 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff))
      throw new Malformed('bad character reference');
    return String.fromCodePoint(code);
  });
}

const local = (qname: string): string => qname.slice(qname.indexOf(':') + 1);

class Reader {
  private i = 0;

  constructor(private readonly s: string) {}

  private fail(what: string): never {
    throw new Malformed(`${what} at ${this.i}`);
  }

  private expect(text: string): void {
    if (!this.s.startsWith(text, this.i)) this.fail(`expected ${text}`);
    this.i += text.length;
  }

  private skipTo(end: string): void {
    const at = this.s.indexOf(end, this.i);
    if (at < 0) this.fail(`unterminated, expected ${end}`);
    this.i = at + end.length;
  }

  private space(): void {
    SPACE.lastIndex = this.i;
    SPACE.exec(this.s);
    this.i = SPACE.lastIndex;
  }

  private name(): string {
    NAME.lastIndex = this.i;
    const m = NAME.exec(this.s);
    if (!m) this.fail('expected a name');
    this.i = NAME.lastIndex;
    return m[0];
  }

  /** Comments, processing instructions and the doctype between the root and the ends. */
  private misc(allowDoctype: boolean): void {
    for (;;) {
      this.space();
      if (this.s.startsWith('<!--', this.i)) this.skipTo('-->');
      else if (this.s.startsWith('<?', this.i)) this.skipTo('?>');
      else if (allowDoctype && this.s.startsWith('<!DOCTYPE', this.i)) this.doctype();
      else return;
    }
  }

  private doctype(): void {
    // Skipped with its internal subset; what that declares is not used.
    let depth = 0;
    for (; this.i < this.s.length; this.i++) {
      const c = this.s[this.i];
      if (c === '[') depth++;
      else if (c === ']') depth--;
      else if (c === '>' && depth === 0) {
        this.i++;
        return;
      }
    }
    this.fail('unterminated doctype');
  }

  document(): XmlDocument {
    this.misc(true);
    if (this.s[this.i] !== '<') this.fail('expected the root element');
    const root = this.element();
    this.misc(false);
    if (this.i !== this.s.length) this.fail('content after the root element');
    return { documentElement: root };
  }

  private element(): XmlElement {
    this.expect('<');
    const qname = this.name();
    const attributes = new Map<string, string>();
    for (;;) {
      const before = this.i;
      this.space();
      const c = this.s[this.i];
      if (c === '>' || c === '/') break;
      if (this.i === before) this.fail('expected a space before an attribute');
      const an = this.name();
      this.space();
      this.expect('=');
      this.space();
      const quote = this.s[this.i];
      if (quote !== '"' && quote !== "'") this.fail('expected a quoted value');
      const end = this.s.indexOf(quote, this.i + 1);
      if (end < 0) this.fail('unterminated attribute value');
      const raw = this.s.slice(this.i + 1, end);
      if (raw.includes('<')) this.fail('"<" in an attribute value');
      if (attributes.has(an)) this.fail(`repeated attribute ${an}`);
      attributes.set(an, decode(raw.replace(/[\t\n\r]/g, ' ')));
      this.i = end + 1;
    }
    const el = new XmlElement(local(qname), attributes);
    if (this.s.startsWith('/>', this.i)) {
      this.i += 2;
      return el;
    }
    this.expect('>');
    for (;;) {
      const lt = this.s.indexOf('<', this.i);
      if (lt < 0) this.fail(`unclosed element ${qname}`);
      if (lt > this.i) {
        const raw = this.s.slice(this.i, lt);
        if (raw.includes(']]>')) this.fail('"]]>" in text');
        el.addText(decode(raw));
      }
      this.i = lt;
      if (this.s.startsWith('</', lt)) {
        this.i += 2;
        if (this.name() !== qname) this.fail(`mismatched end of ${qname}`);
        this.space();
        this.expect('>');
        return el;
      }
      if (this.s.startsWith('<!--', lt)) this.skipTo('-->');
      else if (this.s.startsWith('<![CDATA[', lt)) {
        const end = this.s.indexOf(']]>', lt + 9);
        if (end < 0) this.fail('unterminated CDATA');
        el.addText(this.s.slice(lt + 9, end));
        this.i = end + 3;
      } else if (this.s.startsWith('<?', lt)) this.skipTo('?>');
      else if (this.s.startsWith('<!', lt)) this.fail('declaration inside an element');
      else el.addChild(this.element());
    }
  }
}

/** The document of XML text, or null when the text is not well-formed XML. */
export function parseXmlText(text: string): XmlDocument | null {
  // Line ends read as "\n", as XML says they do.
  const s = text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
  try {
    return new Reader(s.charCodeAt(0) === 0xfeff ? s.slice(1) : s).document();
  } catch (e) {
    if (e instanceof Malformed || e instanceof RangeError) return null;
    throw e;
  }
}
