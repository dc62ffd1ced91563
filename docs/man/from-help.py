#!/usr/bin/env python3
"""Makes the manual pages and the bash completion at build time. The parts
that must follow a program, its options and exit status, are read from the
built program's own --help (Qt's QCommandLineParser layout), so the program
is the one source of its flags.

  from-help.py man --scdoc SCDOC --source PAGE.scd --out PAGE.1.gz --version V [--program PROG]
  from-help.py completion --program PROG --template TEMPLATE --out FILE
"""
import argparse
import gzip
import os
import re
import subprocess
import sys


def help_of(program):
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    result = subprocess.run([program, '--help'], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=60, check=True)
    return result.stdout.decode('utf-8')


def parse(text):
    """Returns (options, description): options as (flags, value, help) with
    flags like ['-h', '--help'] and value like 'NAME' or None."""
    lines = text.splitlines()
    options, description = [], []
    section = 'head'
    for line in lines:
        if line.startswith('Usage:'):
            section = 'description'
            continue
        if line.rstrip() == 'Options:':
            section = 'options'
            continue
        if line.rstrip() == 'Arguments:':
            section = 'arguments'
            continue
        if section == 'description':
            description.append(line)
        elif section == 'options':
            m = re.match(r'^  (-\S.*?)(?:\s{2,}(.*))?$', line)
            if m:
                spec, words = m.group(1), m.group(2) or ''
                value = None
                v = re.search(r'<([^>]+)>', spec)
                if v:
                    value = v.group(1)
                    spec = spec[:v.start()].strip()
                flags = [f.strip() for f in spec.split(',') if f.strip()]
                options.append([flags, value, words.strip()])
            elif line.strip() and options:
                options[-1][2] = (options[-1][2] + ' ' + line.strip()).strip()
    if not options:
        sys.exit('from-help: no options found in the help text')
    return options, '\n'.join(description)


def scdoc_escape(text):
    return re.sub(r'([*_\\])', r'\\\1', text)


def exit_status(description):
    """The paragraph that starts with 'Exit status:' as scdoc text."""
    paragraph = []
    for line in description.splitlines():
        if line.startswith('Exit status:'):
            paragraph = [line[len('Exit status:'):].strip()]
        elif paragraph and line.strip():
            paragraph.append(line.strip())
        elif paragraph:
            break
    if not paragraph:
        sys.exit('from-help: the help text names no exit status')
    text = ' '.join(paragraph)
    # "0 when ..., 1 when ..., 2 on ..." reads best as one entry per status.
    parts = re.split(r',\s*(?:and\s+)?(?=\d+\s)', text.rstrip('.'))
    if all(re.match(r'^\d+\s', p) for p in parts):
        entries = []
        for p in parts:
            status, meaning = p.split(None, 1)
            entries.append('*%s*\n\t%s.' % (status, scdoc_escape(meaning[:1].upper() + meaning[1:])))
        return '\n\n'.join(entries)
    return scdoc_escape(text)


def man(args):
    page = open(args.source, encoding='utf-8').read()
    if args.program:
        options, description = parse(help_of(args.program))
        entries = []
        for flags, value, words in options:
            head = ', '.join('*%s*' % scdoc_escape(f) for f in flags)
            if value:
                head += ' _%s_' % scdoc_escape(value)
            entries.append('%s\n\t%s' % (head, scdoc_escape(words)))
        page = page.replace('@OPTIONS@', '\n\n'.join(entries))
        if '@EXIT_STATUS@' in page:
            page = page.replace('@EXIT_STATUS@', exit_status(description))
    page = page.replace('@VERSION@', args.version)
    if re.search(r'@[A-Z_]+@', page):
        sys.exit('from-help: %s keeps a placeholder' % args.source)
    roff = subprocess.run([args.scdoc], input=page.encode('utf-8'), stdout=subprocess.PIPE, check=True).stdout
    with open(args.out, 'wb') as f:
        f.write(gzip.compress(roff, compresslevel=9, mtime=0))


def completion(args):
    options, _ = parse(help_of(args.program))
    flags, with_value, files, dirs = [], [], [], []
    tabs = None
    for names, value, words in options:
        long_names = [n for n in names if n.startswith('--')]
        flags += long_names
        if value:
            with_value += long_names
            if value in ('FILE', 'PATH'):
                files += long_names
            if '--bundle' in long_names:
                dirs += long_names
        if '--tab' in long_names:
            m = re.search(r':\s*([a-z0-9_-]+(?:\s*,\s*[a-z0-9_-]+)*)\s*\.?$', words)
            if m:
                tabs = [t.strip() for t in m.group(1).split(',')]
    if not tabs:
        sys.exit('from-help: the help of --tab lists no tabs')
    text = open(args.template, encoding='utf-8').read()
    for key, items in (('FLAGS', flags), ('TABS', tabs)):
        text = text.replace('@%s@' % key, ' '.join(items))
    for key, items in (('VALUE_FLAGS', with_value), ('FILE_FLAGS', files), ('DIR_FLAGS', dirs)):
        # case patterns: "--a|--b", or a pattern that matches no word.
        text = text.replace('@%s@' % key, '|'.join(items) if items else '--lumora-none')
    open(args.out, 'w', encoding='utf-8').write(text)


if __name__ == '__main__':
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mode', choices=['man', 'completion'])
    parser.add_argument('--program')
    parser.add_argument('--source')
    parser.add_argument('--template')
    parser.add_argument('--scdoc', default='scdoc')
    parser.add_argument('--version', default='')
    parser.add_argument('--out', required=True)
    arguments = parser.parse_args()
    if arguments.mode == 'man' and arguments.source:
        man(arguments)
    elif arguments.mode == 'completion' and arguments.program and arguments.template:
        completion(arguments)
    else:
        parser.error('missing arguments')
