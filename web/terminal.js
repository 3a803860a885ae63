// One call to the host through its WebSocket: the host's bytes (UTF-8) onto the terminal, the
// caller's keys back in keys messages. 80 columns, as the door draws: the font is as large as
// lets 80 columns fill the window's width, and the rows fill its height.
(function () {
  'use strict';
  // The largest font, in CSS pixels: a wider window than 80 columns of it centres the terminal.
  const COMFORTABLE_FONT = 20;
  const SMALLEST_FONT = 4;
  // The host's bound on the rows of a window.
  const FEWEST_ROWS = 5;
  const MOST_ROWS = 200;
  // The width the fit add-on keeps for xterm.js's scrollbar beside the text.
  const SCROLLBAR = 14;
  // A paste is cut here, as the host cuts the keys it holds: more than a screenful of lines, far
  // below what the host takes in one message.
  const LONGEST_PASTE = 4096;

  const screen = document.getElementById('screen');
  const box = document.getElementById('terminal');
  const statusText = document.getElementById('status-text');
  const again = document.getElementById('again');

  // The PC's own sixteen colours, grey on black, and bold drawn as bright, not as a bolder font.
  const term = new Terminal({
    cols: 80, rows: 24, convertEol: false, cursorBlink: true,
    fontFamily: '"BBS Mono", monospace', fontSize: COMFORTABLE_FONT,
    fontWeight: 'normal', fontWeightBold: 'normal', drawBoldTextInBrightColors: true,
    theme: {
      background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
      black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
      blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
      brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
      brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
    },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  let socket = null;

  function columnsAt(size) {
    term.options.fontSize = size;
    const proposed = fit.proposeDimensions();
    return proposed ? proposed.cols : 0;
  }

  // The font that lets 80 columns fill the width (to a half pixel), then the rows that fill the
  // height; the box then narrows to the columns and the scrollbar, so the scrollbar sits at the
  // text's edge.
  function layout() {
    box.style.width = screen.clientWidth + 'px';
    let size = COMFORTABLE_FONT;
    const across = columnsAt(size);
    if (across < 80 && across > 0) {
      size = Math.max(SMALLEST_FONT, Math.floor((size * across) / 80 * 2) / 2);
      while (columnsAt(size) < 80 && size > SMALLEST_FONT) size -= 0.5;
    }
    const proposed = fit.proposeDimensions();
    const rows = Math.max(FEWEST_ROWS, Math.min(MOST_ROWS, proposed ? proposed.rows : 24));
    if (rows !== term.rows || term.cols !== 80) term.resize(80, rows);
    const text = term.element.querySelector('.xterm-screen').getBoundingClientRect().width;
    box.style.width = Math.min(screen.clientWidth, Math.ceil(text) + SCROLLBAR) + 'px';
    return rows;
  }

  // Each message to the host begins with a byte that says what it is, as the host reads them
  // (sim/fronts/web_front.cpp): the caller's keys (UTF-8 after it), or the window's size (rows,
  // then columns, each two bytes, high byte first).
  const KEYS = 0;
  const WINDOW = 1;
  const encoder = new TextEncoder();

  function keysMessage(data) {
    const text = encoder.encode(data);
    const message = new Uint8Array(text.length + 1);
    message[0] = KEYS;
    message.set(text, 1);
    return message;
  }

  function windowMessage(rows, cols) {
    return new Uint8Array([WINDOW, rows >> 8, rows & 0xff, cols >> 8, cols & 0xff]);
  }

  // A new height during the call goes to the host in a window message.
  term.onResize(({ rows, cols }) => {
    if (socket !== null && socket.readyState === WebSocket.OPEN) socket.send(windowMessage(rows, cols));
  });

  function show(state, text) {
    document.body.dataset.call = state;
    statusText.textContent = text;
    again.hidden = state !== 'ended';
  }

  function call() {
    show('connecting', 'Calling the BBS\u2026');
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(scheme + '//' + location.host + '/ws?rows=' + layout());
    socket = ws;
    ws.binaryType = 'arraybuffer';
    let answered = false;
    const decoder = new TextDecoder('utf-8');
    ws.onopen = () => {
      answered = true;
      show('connected', 'Connected.');
    };
    ws.onmessage = (event) => {
      term.write(typeof event.data === 'string' ? event.data : decoder.decode(event.data, { stream: true }));
    };
    ws.onclose = () => {
      term.write('\r\n');
      show('ended', answered ? 'The call has ended.' : 'The BBS did not answer.');
      again.focus();
    };
    const keys = term.onData((data) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(keysMessage(data.length > LONGEST_PASTE ? data.slice(0, LONGEST_PASTE) : data));
    });
    ws.addEventListener('close', () => keys.dispose());
    term.focus();
  }

  // What the terminal holds and where it lies, for a program that drives the page (a test):
  // read only.
  window.marrickTerminal = Object.freeze({
    text() {
      const buffer = term.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines.join('\n');
    },
    rows() { return term.rows; },
    // The text's rectangle, the scrollbar's, the window's and the font, in CSS pixels.
    geometry() {
      const rect = (element) => {
        if (!element) return null;
        const r = element.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      };
      return {
        cols: term.cols, rows: term.rows, fontSize: term.options.fontSize,
        text: rect(term.element.querySelector('.xterm-screen')),
        scrollbar: rect(term.element.querySelector('.scrollbar.vertical')),
        terminal: rect(box),
        window: { width: window.innerWidth, height: window.innerHeight },
        page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
        zoom: window.visualViewport ? window.visualViewport.scale : 1,
      };
    },
  });

  again.addEventListener('click', call);
  screen.addEventListener('click', () => term.focus());
  window.addEventListener('resize', layout);
  // The terminal measures its cells in the page's font, so it opens once the font is there.
  document.fonts.load(COMFORTABLE_FONT + 'px "BBS Mono"').catch(() => {}).then(() => {
    term.open(box);
    call();
  });
})();
