-- pandoc filter for the man pages: a doc's first level-1 heading, "NAME: what it is", becomes the
-- page's NAME section (the line whatis, apropos and mandb read), and what the doc says before its
-- next heading becomes DESCRIPTION. A doc whose title does not name the page fails the build.
function Pandoc(doc)
  local page = pandoc.utils.stringify(doc.meta.page or '')
  for i, block in ipairs(doc.blocks) do
    if block.t == 'Header' and block.level == 1 then
      local title = pandoc.utils.stringify(block)
      local name, what = title:match('^(%S+): (.+)$')
      if name ~= page then
        error('the first heading must read "' .. page .. ': what it is", not "' .. title .. '"')
      end
      local line = {pandoc.Str(name), pandoc.Space(), pandoc.RawInline('man', '\\-'), pandoc.Space(), pandoc.Str(what)}
      doc.blocks[i] = pandoc.Header(1, 'NAME')
      table.insert(doc.blocks, i + 1, pandoc.Plain(line))
      local next = doc.blocks[i + 2]
      if next ~= nil and next.t ~= 'Header' then
        table.insert(doc.blocks, i + 2, pandoc.Header(1, 'DESCRIPTION'))
      end
      return doc
    end
  end
  error('no level-1 heading to name the page by')
end
