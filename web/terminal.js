// One call to the host through its WebSocket: the host's bytes (UTF-8) onto the terminal, the
// caller's keys back in keys messages. 80 columns, as the door draws; the rows follow the window.
(function () {
  'use strict';
  const status = document.getElementById('status');
  // The PC's own sixteen colours, grey on black, so the door looks as it did on the PC's screen.
  const term = new Terminal({
    cols: 80, rows: 24, convertEol: false, cursorBlink: true,
    theme: {
      background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
      black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
      blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
      brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
      brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
    },
  });
  term.open(document.getElementById('terminal'));
  let socket = null;

  function fitRows() {
    const cell = term.element.querySelector('.xterm-rows > div');
    const height = cell ? cell.getBoundingClientRect().height : 17;
    const rows = Math.max(5, Math.min(200, Math.floor(document.getElementById('terminal').clientHeight / height)));
    if (rows !== term.rows) term.resize(80, rows);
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

  function call() {
    status.hidden = true;
    term.reset();
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const ws = new WebSocket(scheme + '//' + location.host + '/ws?rows=' + fitRows());
    socket = ws;
    ws.binaryType = 'arraybuffer';
    const decoder = new TextDecoder('utf-8');
    ws.onmessage = (event) => {
      term.write(typeof event.data === 'string' ? event.data : decoder.decode(event.data, { stream: true }));
    };
    ws.onclose = () => {
      term.write('\r\n');
      status.hidden = false;
    };
    const keys = term.onData((data) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(keysMessage(data));
    });
    ws.addEventListener('close', () => keys.dispose());
    term.focus();
  }

  // What the terminal holds, for a program that drives the page (a test): read only.
  window.marrickTerminal = Object.freeze({
    text() {
      const buffer = term.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines.join('\n');
    },
    rows() { return term.rows; },
  });

  document.getElementById('again').addEventListener('click', call);
  window.addEventListener('resize', fitRows);
  call();
})();
