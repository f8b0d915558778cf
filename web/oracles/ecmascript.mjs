// An independent ECMAScript engine for the exporter's value tests: node itself.
// Reads lines from stdin and answers one line each:
//   "n <16 hex digits>"  -> String(x) of the double with those IEEE 754 bits
//   "s <JSON string>"    -> Number(s), as "NaN" or the result's 16 hex bits
import { readFileSync } from 'node:fs';

const buffer = new DataView(new ArrayBuffer(8));
const bitsOf = (x) => {
  buffer.setFloat64(0, x);
  return buffer.getBigUint64(0).toString(16).padStart(16, '0');
};
const doubleOf = (hex) => {
  buffer.setBigUint64(0, BigInt('0x' + hex));
  return buffer.getFloat64(0);
};

const out = [];
for (const line of readFileSync(0, 'utf8').split('\n')) {
  if (line.startsWith('n ')) {
    out.push(String(doubleOf(line.slice(2).trim())));
  } else if (line.startsWith('s ')) {
    const x = Number(JSON.parse(line.slice(2)));
    out.push(Number.isNaN(x) ? 'NaN' : bitsOf(x));
  }
}
process.stdout.write(out.join('\n') + '\n');
