// A small XML writer: every text and attribute goes through the same escaping.

// Characters XML 1.0 cannot carry at all are dropped rather than written.
// eslint-disable-next-line no-control-regex
const INVALID = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;

export function escapeXml(text: string): string {
  return text
    .replace(INVALID, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

export type Attrs = Record<string, string | number | boolean | undefined>;

export class XmlWriter {
  private readonly out: string[] = ['<?xml version="1.0" encoding="UTF-8"?>\n'];
  private readonly stack: string[] = [];

  private attrs(attrs?: Attrs): string {
    if (!attrs) return '';
    let s = '';
    for (const [k, v] of Object.entries(attrs)) {
      if (v === undefined) continue;
      s += ` ${k}="${escapeXml(String(v))}"`;
    }
    return s;
  }

  private indent(): string {
    return '  '.repeat(this.stack.length);
  }

  open(name: string, attrs?: Attrs): this {
    this.out.push(`${this.indent()}<${name}${this.attrs(attrs)}>\n`);
    this.stack.push(name);
    return this;
  }

  close(): this {
    const name = this.stack.pop();
    if (name === undefined) throw new Error('XmlWriter: close without open');
    this.out.push(`${this.indent()}</${name}>\n`);
    return this;
  }

  empty(name: string, attrs?: Attrs): this {
    this.out.push(`${this.indent()}<${name}${this.attrs(attrs)}/>\n`);
    return this;
  }

  /** A leaf element with text; nothing when the text is undefined. */
  leaf(name: string, text: string | number | undefined, attrs?: Attrs): this {
    if (text === undefined) return this;
    this.out.push(
      `${this.indent()}<${name}${this.attrs(attrs)}>${escapeXml(String(text))}</${name}>\n`,
    );
    return this;
  }

  toString(): string {
    if (this.stack.length) throw new Error(`XmlWriter: unclosed ${this.stack.join('/')}`);
    return this.out.join('');
  }
}
