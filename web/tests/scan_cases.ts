// The record-scan cases both of the page's scanners are held to (and the engine's, where it
// follows the same rules): a text, the records found in it, what was refused and whether the
// malformed flag is set.

/** [id, type, the record's text, line]. */
export type Found = [number, string, string, number];

export interface ScanCase {
  name: string;
  text: string;
  records: Found[];
  oversized?: number;
  malformed?: 0 | 1;
  /** Where the engine's scanner is known to break the rule the case shows. */
  nativeDiffers?: string;
}

const HEADER =
  "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');\nENDSEC;\nDATA;\n";

export const scanCases: ScanCase[] = [
  {
    name: 'a comment between the id and its "=" is trivia',
    text: "#1 /* was #7 */ = IFCWALL('a',$);\n",
    records: [[1, 'IFCWALL', "#1 /* was #7 */ = IFCWALL('a',$);", 1]],
  },
  {
    name: 'a record commented out as a whole is not a record',
    text: '/* #2=IFCWALL($); */\n#3=IFCSLAB($);\n',
    records: [[3, 'IFCSLAB', '#3=IFCSLAB($);', 2]],
  },
  {
    name: 'a ";" inside a string does not end the record',
    text: "#1=IFCLABEL('a;b');#2=IFCX();",
    records: [
      [1, 'IFCLABEL', "#1=IFCLABEL('a;b');", 1],
      [2, 'IFCX', '#2=IFCX();', 1],
    ],
  },
  {
    name: 'a ";" inside a comment in the arguments does not end the record',
    text: '#1=IFCX(1 /* ; */ ,2);',
    records: [[1, 'IFCX', '#1=IFCX(1 /* ; */ ,2);', 1]],
  },
  {
    name: 'a comment holding ";" between ")" and the real ";"',
    text: '#1=IFCX(1) /* ; */ ;\n#2=IFCY();',
    records: [
      [1, 'IFCX', '#1=IFCX(1) /* ; */ ;', 1],
      [2, 'IFCY', '#2=IFCY();', 2],
    ],
  },
  {
    name: 'a ";" inside the parentheses belongs to no one; the record ends at its own',
    text: '#1=IFCX(1;2);\n#2=IFCY();',
    nativeDiffers:
      'drops #1 (offset 0) at the ";" at offset 9 instead of walking on to its own ";" at 12',
    records: [
      [1, 'IFCX', '#1=IFCX(1;2);', 1],
      [2, 'IFCY', '#2=IFCY();', 2],
    ],
  },
  {
    name: 'a lower-case keyword is stored upper-case',
    text: '#5=ifcwall($);\n#6=IfcWall_2x($);\n#7=IFCWALL($);',
    records: [
      [5, 'IFCWALL', '#5=ifcwall($);', 1],
      [6, 'IFCWALL_2X', '#6=IfcWall_2x($);', 2],
      [7, 'IFCWALL', '#7=IFCWALL($);', 3],
    ],
  },
  {
    name: 'white space of every kind around the parts of a record',
    text: '#1 \t= \f IFCX\v ( 1 ) \r\n ;',
    records: [[1, 'IFCX', '#1 \t= \f IFCX\v ( 1 ) \r\n ;', 1]],
  },
  {
    name: 'an id above 4,294,967,295 is refused once, its "#" references are not records',
    text: '#4294967296=IFCWALL(#1,#2);\n#4294967295=IFCSLAB(#4294967296);\n',
    records: [[4294967295, 'IFCSLAB', '#4294967295=IFCSLAB(#4294967296);', 2]],
    oversized: 1,
  },
  {
    name: 'an id beyond 2^53 is refused',
    text: '#99999999999999999999=IFCX();\n#2=IFCY();',
    records: [[2, 'IFCY', '#2=IFCY();', 2]],
    oversized: 1,
  },
  {
    name: 'an unescaped apostrophe drops only its record',
    text: "#1=IFCLABEL('it's');\n#2=IFCX('ok');\n",
    records: [[2, 'IFCX', "#2=IFCX('ok');", 2]],
    malformed: 1,
  },
  {
    name: 'after an unescaped apostrophe a "#id =" that follows a ";" is found again',
    text: "#1=IFCLABEL('it's', #9);#2 =IFCX();",
    records: [[2, 'IFCX', '#2 =IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'after an unescaped apostrophe with no declaration left the scan ends',
    text: "#1=IFCLABEL('it's') #2;",
    records: [],
    malformed: 1,
  },
  {
    name: 'doubled quotes stay inside the string',
    text: "#1=IFCLABEL('it''s; (');",
    records: [[1, 'IFCLABEL', "#1=IFCLABEL('it''s; (');", 1]],
  },
  {
    name: 'a quote after "\\S\\" is text of the string',
    text: "#1=IFCLABEL('x\\S\\'y');",
    records: [[1, 'IFCLABEL', "#1=IFCLABEL('x\\S\\'y');", 1]],
  },
  {
    name: 'a header string with "\\S\\\'" and "/*" opens no comment',
    text: "FILE_NAME('a\\S\\'/*b','c');\n#1=IFCX();",
    records: [[1, 'IFCX', '#1=IFCX();', 2]],
    nativeDiffers:
      'ends the string outside a record at the quote after "\\S\\" (offset 15), so "/*" at 16 opens a comment that never closes',
  },
  {
    name: 'a header string holding "/*" opens no comment',
    text: HEADER.replace('[CoordinationView]', '/* view') + '#1=IFCX();\n',
    records: [[1, 'IFCX', '#1=IFCX();', 6]],
  },
  {
    name: 'a string continued after a line break',
    text: "#1=IFCX('ab'\n'cd');\n#2=IFCY();",
    records: [
      [1, 'IFCX', "#1=IFCX('ab'\n'cd');", 1],
      [2, 'IFCY', '#2=IFCY();', 3],
    ],
  },
  {
    name: 'lines are counted inside strings and comments',
    text: HEADER + "#1=IFCX('a\nb');\n/* c\n */\n#2=IFCY();",
    records: [
      [1, 'IFCX', "#1=IFCX('a\nb');", 6],
      [2, 'IFCY', '#2=IFCY();', 10],
    ],
  },
  {
    name: 'a file cut in the middle of a keyword sets the malformed flag',
    text: '#1=IFCX();\n#2=IFCWA',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a file cut before the "=" sets the malformed flag',
    text: '#1=IFCX();\n#2 ',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
    nativeDiffers: 'does not flag the declaration cut at offset 11',
  },
  {
    name: 'a file cut just after the "=" sets the malformed flag',
    text: '#1=IFCX();\n#2=',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
    nativeDiffers: 'does not flag the declaration cut at offset 11',
  },
  {
    name: 'a file cut before the "(" sets the malformed flag',
    text: '#1=IFCX();\n#2= IFCY /* c */',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a file cut inside the arguments drops that record',
    text: "#1=IFCX();\n#2=IFCWALL('a',#1",
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a file cut after the balancing ")" drops that record',
    text: '#1=IFCX();\n#2=IFCWALL(#1) ',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'an "=" in the arguments begins the next declaration',
    text: '#1=IFCX(1,\n#2=IFCY();',
    records: [[2, 'IFCY', '#2=IFCY();', 2]],
    malformed: 1,
  },
  {
    name: 'a record missing its ";" is dropped; the next line\'s record is found',
    text: '#1=IFCX(1)\n#2=IFCY();',
    records: [[2, 'IFCY', '#2=IFCY();', 2]],
    malformed: 1,
  },
  {
    name: 'bytes after the balancing ")" drop the record; scanning resumes after it',
    text: '#1=IFCX(1) junk\n#2=IFCY();',
    records: [[2, 'IFCY', '#2=IFCY();', 2]],
    malformed: 1,
  },
  {
    name: 'a string that never closes ends the scan',
    text: "#1=IFCX();\n#2=IFCY('open);\n#3=IFCZ();",
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a header string that never closes ends the scan',
    text: "FILE_NAME('open);\n#1=IFCX();",
    records: [],
    malformed: 1,
    nativeDiffers: 'neither ends the scan nor flags the string opened at offset 10; finds #1 at 18',
  },
  {
    name: 'a string after the last record that never closes sets the malformed flag',
    text: "#1=IFCX();\n'open",
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
    nativeDiffers: 'does not flag the string opened at offset 11',
  },
  {
    name: 'a comment that never closes ends the scan',
    text: '#1=IFCX();\n/* open\n#2=IFCY();',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a comment that never closes inside a declaration ends the scan',
    text: '#1=IFCX();\n#2 /* open',
    records: [[1, 'IFCX', '#1=IFCX();', 1]],
    malformed: 1,
  },
  {
    name: 'a "#" without digits, a bad byte after the id or the "=" are no records',
    text: '#=IFCX();#a;#3 x;#4=5;#6=IFCY();',
    records: [[6, 'IFCY', '#6=IFCY();', 1]],
  },
  {
    name: 'a bad byte after the keyword is no record and leaves nothing malformed',
    text: '#5=IFCX y;#6=IFCY();',
    records: [[6, 'IFCY', '#6=IFCY();', 1]],
    nativeDiffers: 'sets the malformed flag for the abandoned declaration at offset 0',
  },
  {
    name: 'scanning resumes at the byte that broke a declaration',
    text: '#12#13=IFCX();',
    records: [[13, 'IFCX', '#13=IFCX();', 1]],
  },
  {
    name: 'two records with one id are both found, in file order',
    text: '#1=IFCA();\n#1=IFCB();',
    records: [
      [1, 'IFCA', '#1=IFCA();', 1],
      [1, 'IFCB', '#1=IFCB();', 2],
    ],
  },
  {
    // "AO" and "B0" fold to the same hash: 65 × 31 + 79 = 66 × 31 + 48.
    name: 'keywords with the same hash stay apart',
    text: '#1=IFCAO();#2=IFCB0();#3=ifcao();',
    records: [
      [1, 'IFCAO', '#1=IFCAO();', 1],
      [2, 'IFCB0', '#2=IFCB0();', 1],
      [3, 'IFCAO', '#3=ifcao();', 1],
    ],
  },
  { name: 'an empty buffer', text: '', records: [] },
];
