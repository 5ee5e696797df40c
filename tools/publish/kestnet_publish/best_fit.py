"""The characters that a Windows ANSI code page writes as a separator or a
quote of the reply texts.

The library converts each reply from UTF-8 to the client's ANSI code page
with WideCharToMultiByte and no flags. A character the code page lacks then
becomes a look-alike from Windows' best-fit table where it has one, and '?'
otherwise: under code page 1252 a fullwidth asterisk U+FF0A becomes '*' and
splits a field in two. BEST_FIT maps each ANSI code page to those of its
best-fit characters that become one of = + * " ' (the double-byte pages
932, 936, 949 and 950 spell all of them natively). Read from Wine's tables
of the same code pages (/usr/share/wine/nls/c_*.nls);
tests/publish/reply_rules_test.py reads them again and compares.
"""

BEST_FIT = {
    874: {0xFF02: '"', 0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    932: {},
    936: {},
    949: {},
    950: {},
    1250: {0x02B9: "'", 0x02BA: '"', 0x02BC: "'", 0x02C8: "'", 0x030E: '"',
        0x2032: "'", 0x2217: '*', 0x251C: '+', 0x2524: '+', 0x2534: '+',
        0x253C: '+', 0x2550: '=', 0x256C: '+', 0x2640: '+', 0xFF02: '"',
        0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    1251: {0x251C: '+', 0x2524: '+', 0x2534: '+', 0x253C: '+', 0x2550: '=',
        0x256A: '+', 0x256B: '+', 0x256C: '+', 0x2640: '+', 0xFF02: '"',
        0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    1252: {0x02B9: "'", 0x02BA: '"', 0x02BC: "'", 0x02C8: "'", 0x030E: '"',
        0x2017: '=', 0x2032: "'", 0x2217: '*', 0x2261: '=', 0x2264: '=',
        0x2265: '=', 0x250C: '+', 0x2510: '+', 0x2514: '+', 0x2518: '+',
        0x251C: '+', 0x253C: '+', 0x2552: '+', 0x2553: '+', 0x2554: '+',
        0x2555: '+', 0x2556: '+', 0x2557: '+', 0x2558: '+', 0x2559: '+',
        0x255A: '+', 0x255B: '+', 0x255C: '+', 0x255D: '+', 0x256A: '+',
        0x256B: '+', 0x256C: '+', 0xFF02: '"', 0xFF07: "'", 0xFF0A: '*',
        0xFF0B: '+', 0xFF1D: '='},
    1253: {0x251C: '+', 0x2524: '+', 0x2534: '+', 0x253C: '+', 0x2550: '=',
        0x256C: '+', 0x2640: '+', 0xFF02: '"', 0xFF07: "'", 0xFF0A: '*',
        0xFF0B: '+', 0xFF1D: '='},
    1254: {0x02B9: "'", 0x02BA: '"', 0x02BC: "'", 0x02C8: "'", 0x02D9: "'",
        0x2032: "'", 0x2217: '*', 0x251C: '+', 0x2524: '+', 0x2534: '+',
        0x253C: '+', 0x2550: '=', 0x256C: '+', 0x2640: '+', 0x301B: '=',
        0x301D: '"', 0x301E: '"', 0xFF02: '"', 0xFF07: "'", 0xFF0A: '*',
        0xFF0B: '+', 0xFF1D: '='},
    1255: {0xFF02: '"', 0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    1256: {0xFF02: '"', 0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    1257: {0xFF02: '"', 0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
    1258: {0xFF02: '"', 0xFF07: "'", 0xFF0A: '*', 0xFF0B: '+', 0xFF1D: '='},
}
