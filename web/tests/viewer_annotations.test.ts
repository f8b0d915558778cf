import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import { parseRecordText } from '../src/data/entity_extractor';
import type { StepEntity } from '../src/data/model_store';
import {
  DEFAULT_TEXT_HEIGHT,
  readAnnotations,
  toViewer,
  type AnnotationRecords,
} from '../src/viewer/annotations/read';
import {
  AnnotationLayer,
  ANNOTATION_LINES_KEY,
  placeText,
  textTransform,
} from '../src/viewer/annotations/overlay';
import type { LineOverlay } from '../src/viewer/types';
import { REAL_MODELS, sampleRecords } from './house_fixture';

/** Records from STEP lines ("#1=IFCX(...);"), looked up as a store would. */
function records(text: string): AnnotationRecords {
  const byId = new Map<number, StepEntity>();
  for (const line of text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('#'))) {
    const e = parseRecordText(line);
    if (e) byId.set(e.expressId, e);
  }
  return {
    getEntity: (id) => byId.get(id) ?? null,
    getEntitiesByType: (type) =>
      [...byId.values()].filter((e) => e.type === type.toUpperCase()).map((e) => e.expressId),
  };
}

const METRES = { scale: 1, origin: [0, 0, 0] as const };

const close = (a: readonly number[], b: readonly number[]) =>
  a.forEach((v, i) => expect(v).toBeCloseTo(b[i]!, 9));

// A storey placement 3 m up, an annotation placed 10 m along x under it and turned 90° about z.
const PLACED = `
#1=IFCCARTESIANPOINT((0.,0.,3.));
#2=IFCAXIS2PLACEMENT3D(#1,$,$);
#3=IFCLOCALPLACEMENT($,#2);
#4=IFCCARTESIANPOINT((10.,0.,0.));
#5=IFCDIRECTION((0.,0.,1.));
#6=IFCDIRECTION((0.,1.,0.));
#7=IFCAXIS2PLACEMENT3D(#4,#5,#6);
#8=IFCLOCALPLACEMENT(#3,#7);
#10=IFCCARTESIANPOINT((0.,0.));
#11=IFCCARTESIANPOINT((2.,0.));
#12=IFCCARTESIANPOINT((2.,1.));
#13=IFCPOLYLINE((#10,#11,#12));
#14=IFCDIRECTION((0.,1.));
#15=IFCVECTOR(#14,4.);
#16=IFCLINE(#10,#15);
#17=IFCGEOMETRICCURVESET((#13,#16));
#20=IFCAXIS2PLACEMENT2D(#11,$);
#21=IFCTEXTLITERAL('<b>A</b> & B',#20,.LEFT.);
#22=IFCPLANAREXTENT(1.5,0.5);
#23=IFCTEXTLITERALWITHEXTENT('Tall',#20,.LEFT.,#22,'top-right');
#24=IFCPLANAREXTENT(1.5,0.00005);
#25=IFCTEXTLITERALWITHEXTENT('Flat',#20,.LEFT.,#24,'center');
#30=IFCSHAPEREPRESENTATION($,'Annotation','Annotation2D',(#17,#21,#23,#25));
#31=IFCPRODUCTDEFINITIONSHAPE($,$,(#30));
#32=IFCANNOTATION('g',$,$,$,$,#8,#31);
`;

describe('model annotations', () => {
  test('curves follow the placement chain into viewer space', () => {
    const { lines } = readAnnotations(records(PLACED), METRES);
    // Turned 90°: local x runs along file y, local y along file −x; 3 m up is viewer y.
    expect(lines).toHaveLength(3);
    close(lines[0]![0], toViewer([10, 0, 3], METRES));
    close(lines[0]![1], toViewer([10, 2, 3], METRES));
    close(lines[1]![1], toViewer([9, 2, 3], METRES));
    // IfcLine: from its point along the vector's direction times its magnitude.
    close(lines[2]![0], toViewer([10, 0, 3], METRES));
    close(lines[2]![1], toViewer([6, 0, 3], METRES));
  });

  test('text literals keep their text, height and alignment', () => {
    const { texts } = readAnnotations(records(PLACED), METRES);
    expect(texts.map((t) => [t.content, t.height, t.alignment])).toEqual([
      ['<b>A</b> & B', DEFAULT_TEXT_HEIGHT, 'bottom-left'],
      ['Tall', 0.5, 'top-right'],
      ['Flat', DEFAULT_TEXT_HEIGHT, 'center'],
    ]);
    close(texts[0]!.pos, toViewer([10, 2, 3], METRES));
    // The placement's x axis is file +y, which is viewer −z.
    close([texts[0]!.dirX, texts[0]!.dirZ], [0, -1]);
  });

  test('unit scale and the frame origin move every point', () => {
    const frame = { scale: 0.001, origin: [1, 2, 3] as const };
    expect(toViewer([1000, 2000, 3000], frame)).toEqual([0, 1, -5]);
    const { texts } = readAnnotations(records(PLACED), frame);
    // An extent is in model units too.
    expect(texts[1]!.height).toBeCloseTo(0.0005, 12);
  });

  test('a placement that refers to itself, or a missing record, reads without throwing', () => {
    const broken = readAnnotations(
      records(`
#1=IFCLOCALPLACEMENT(#1,$);
#2=IFCPOLYLINE((#98,#99));
#3=IFCSHAPEREPRESENTATION($,'Annotation','Annotation2D',(#2,#97));
#4=IFCPRODUCTDEFINITIONSHAPE($,$,(#3));
#5=IFCANNOTATION('g',$,$,$,$,#1,#4);
#6=IFCANNOTATION('h',$,$,$,$,$,$);
`),
      METRES,
    );
    expect(broken).toEqual({ lines: [], texts: [] });
  });

  const bar = resolve(REAL_MODELS, '../geometry-cases/IfcReinforcingBar.ifc');
  test.skipIf(!existsSync(bar))('IfcReinforcingBar.ifc shows its literals', () => {
    const { texts, lines } = readAnnotations(sampleRecords(bar), {
      scale: 0.001,
      origin: [0, 0, 0],
    });
    expect(lines).toEqual([]);
    expect(texts.length).toBeGreaterThan(100);
    const d25 = texts.find((t) => t.content === 'd = 25cm');
    expect(d25).toBeDefined();
    expect(d25!.height).toBe(DEFAULT_TEXT_HEIGHT);
    close(d25!.pos, [87.73890713147861, 0, -22.75542414823773]);
    close([d25!.dirX, d25!.dirZ], [0.7310552682428758, -0.6823182503600038]);
    const contents = new Set(texts.map((t) => t.content));
    expect(contents.has('Absatz OK Boden 7cm')).toBe(true);
    const footing = texts.find((t) => t.content.startsWith('Fund. d=30cm'));
    expect(footing?.height).toBeCloseTo(0.24, 9);
    expect(footing?.alignment).toBe('top-left');
    expect(footing?.content).toContain('\n+ 5cm Magerbeton');
  });
});

describe('annotation overlay', () => {
  // Looks down −y from above: viewer x to the right, viewer z down the screen, 100 px a metre.
  const plan = (p: readonly number[]) => [400 + p[0]! * 100, 300 + p[2]! * 100] as const;

  test('a plan text is sized by its height and turned along its reading direction', () => {
    const text = {
      content: 'x',
      pos: [1, 0, 1] as const,
      dirX: 0,
      dirZ: -1,
      height: 0.18,
      alignment: 'bottom-left',
    };
    const at = placeText(text, plan)!;
    expect(at.x).toBe(500);
    expect(at.y).toBe(400);
    expect(at.px).toBeCloseTo(18, 9);
    expect(at.angle).toBeCloseTo(-90, 9);
    expect(placeText(text, () => null)).toBeNull();
  });

  test.each([
    ['bottom-left', 'translate(0%, -100%)'],
    ['center', 'translate(-50%, -50%)'],
    ['top-right', 'translate(-100%, 0%)'],
    ['nonsense', 'translate(0%, -100%)'],
  ])('alignment %s puts that corner on the anchor', (alignment, tail) => {
    expect(textTransform({ x: 1, y: 2, angle: 0 }, alignment)).toBe(
      `translate(1.0px, 2.0px) rotate(0.0deg) ${tail}`,
    );
  });

  test('literals go in as text, the curves as one line overlay, and null hides both', () => {
    const root = document.createElement('div');
    const lines: (LineOverlay | null)[] = [];
    const layer = new AnnotationLayer(root, (key, o) => {
      expect(key).toBe(ANNOTATION_LINES_KEY);
      lines.push(o);
    });
    layer.set(readAnnotations(records(PLACED), METRES));
    const shown = [...root.querySelectorAll('.annotation-text')];
    expect(shown.map((e) => e.textContent)).toEqual(['<b>A</b> & B', 'Tall', 'Flat']);
    expect(root.querySelector('b')).toBeNull();
    expect(lines[0]?.segments).toHaveLength(6);
    layer.draw(plan);
    expect((shown[0] as HTMLElement).style.fontSize).toBe('18px');
    layer.set(null);
    expect(root.children).toHaveLength(0);
    expect(lines[1]).toBeNull();
    expect(layer.shown).toBe(false);
  });
});

test('a text of several lines shares its height among them', () => {
  const root = document.createElement('div');
  const layer = new AnnotationLayer(root, () => {});
  layer.set({
    lines: [],
    texts: [
      { content: 'a\nb\nc', pos: [0, 0, 0], dirX: 1, dirZ: 0, height: 0.3, alignment: 'top-left' },
    ],
  });
  layer.draw((p) => [p[0]! * 100, p[2]! * 100]);
  expect((root.firstElementChild as HTMLElement).style.fontSize).toBe('10px');
});
