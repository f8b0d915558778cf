#!/usr/bin/env node
// Writes the raw point records of a LAZ file, as laz-perf decompresses them, to an output file:
// the independent decoder the desktop's own LAZ decompressor is compared with byte for byte.
// Usage: node dump_records.js <web/node_modules dir> <in.laz> <out.bin>
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
    const [modules, input, output] = process.argv.slice(2);
    if (!modules || !input || !output) {
        console.error('usage: dump_records.js <node_modules> <in.laz> <out.bin>');
        process.exit(2);
    }
    const { createLazPerf } = require(path.resolve(modules, 'laz-perf'));
    const lp = await createLazPerf();
    const bytes = fs.readFileSync(input);
    const file = lp._malloc(bytes.length);
    lp.HEAPU8.set(bytes, file);
    const laz = new lp.LASZip();
    laz.open(file, bytes.length);
    const count = laz.getCount();
    const length = laz.getPointLength();
    const point = lp._malloc(length);
    const out = Buffer.alloc(count * length);
    for (let i = 0; i < count; ++i) {
        laz.getPoint(point);
        out.set(lp.HEAPU8.subarray(point, point + length), i * length);
    }
    fs.writeFileSync(output, out);
    laz.delete();
    lp._free(point);
    lp._free(file);
    console.log(`${count} ${length}`);
}

main().catch((e) => {
    console.error(String(e && e.message ? e.message : e));
    process.exit(1);
});
