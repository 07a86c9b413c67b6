/*
 * The table of entries. Only the rows near the window are in the page: above and below
 * them stand two spacer rows as tall as the rows they replace, so a folder of 100,000
 * entries scrolls like one of 100 and thumbnails load only for the rows shown.
 */

// Rows made beyond each edge of the window, and how near an edge may come before more are.
var ROWS_AROUND = 40;
var ROWS_MARGIN = 10;

var table = {
    entries: [],     // the listing's entries
    order: [],       // the entries shown, as indexes into `entries`
    pattern: null,   // the search, whose match each name shows
    start: 0,        // the rows made: order[start] up to order[end]
    end: 0,
    rowHeight: 0,    // measured once rows are shown, for the spacers
    changed: null,   // the name of the entry last changed, marked in its row
    pending: false,  // a redraw is asked for the next frame
    forced: false    // and it must make the rows again
};

/* ---- rows ---- */

function formatFileSize(bytes, decimals) {
    if (!(bytes > 0)) {
        return '';
    }
    var units = ['B', 'K', 'M', 'G', 'T', 'P', 'E'];
    var power = Math.min(6, Math.floor(Math.log(bytes) / Math.log(1024)));
    // The logarithm can land just below a whole power.
    if (power < 6 && bytes >= Math.pow(1024, power + 1)) {
        power++;
    }
    var value = bytes / Math.pow(1024, power);
    return parseFloat(value.toFixed(decimals)) + units[power];
}

function actionButton(kind, glyph, title) {
    var $button = kind === 'a' ? $('<a class="btn btn-default btn-sm"></a>')
                               : $('<button type="button" class="btn btn-default btn-sm"></button>');
    $button.attr({title: title, 'aria-label': title});
    $('<span class="glyphicon" aria-hidden="true"></span>').addClass(glyph).appendTo($button);
    return $button;
}

// The link text: the name, with its first part that matches the search in red.
function appendName($link, name, pattern) {
    var found = pattern ? pattern.exec(name) : null;
    if (!found || found[0] === '') {
        $link.text(name);
        return;
    }
    $link.append(document.createTextNode(name.substring(0, found.index)));
    $('<span class="match"></span>').text(found[0]).appendTo($link);
    $link.append(document.createTextNode(name.substring(found.index + found[0].length)));
}

function renderFileRow(entry, folder, pattern) {
    var name = String(entry.name);
    var path = entryPath(folder, name);
    var dir = entry.dir === true;
    var $row = $('<tr class="filerow"></tr>');

    var $name = $('<td class="fileitem"></td>').append(selectBox(name));
    if (entry.icon) {
        $('<img class="file-icon" alt="" loading="lazy" decoding="async">')
            .attr('src', entry.icon).appendTo($name);
    } else {
        $('<span class="glyphicon file-icon" aria-hidden="true"></span>')
            .addClass(dir ? 'glyphicon-folder-close' : 'glyphicon-file').appendTo($name);
    }
    var $link = $('<a></a>');
    if (dir) {
        $link.attr('href', '/#' + path);
    } else {
        $link.attr({href: '/shared/' + path, target: '_blank'});
    }
    appendName($link, name, pattern);
    $name.append($link);

    // A folder's own size says nothing about its contents: its cell stays empty.
    var $size = $('<td class="fileitem"></td>')
        .text(dir ? '' : formatFileSize(entry.size, 2));

    var modified = String(entry.modified || '');
    var $time = $('<td class="fileitem time"></td>').text(modified);

    var $actions = $('<td class="fileitem actions"></td>');
    if (dir) {
        actionButton('a', 'glyphicon-download', t('zipDownload'))
            .attr({href: '/downloaddir/' + path + '.zip', target: '_blank', download: ''})
            .appendTo($actions);
    } else {
        actionButton('a', 'glyphicon-download-alt', t('download'))
            .attr({href: '/shared/' + path, target: '_blank', download: ''})
            .appendTo($actions);
        if (hasLetter(entry.guestMask, 'R')) {
            actionButton('button', 'glyphicon-qrcode', t('qrDownload'))
                .addClass('qrbtn')
                .attr({'data-toggle': 'modal', 'data-target': '#qrModal',
                       'data-url': downloadAddress(path)})
                .appendTo($actions);
        }
    }
    if (hasLetter(entry.mask, 'W')) {
        actionButton('button', 'glyphicon-edit', t('rename')).addClass('renamebtn')
            .attr('data-path', path).appendTo($actions);
    }
    if (hasLetter(entry.mask, 'D')) {
        actionButton('button', 'glyphicon-trash', t('remove')).addClass('delete')
            .attr({'data-path': path, 'data-name': entry.name, 'data-dir': entry.dir ? '1' : ''})
            .appendTo($actions);
    }
    return $row.append($name, $size, $time, $actions);
}

function spacerRow(height) {
    var row = document.createElement('tr');
    row.className = 'spacer';
    row.setAttribute('aria-hidden', 'true');
    var cell = document.createElement('td');
    cell.colSpan = 4;
    cell.style.height = height + 'px';
    row.appendChild(cell);
    return row;
}

/* ---- the window ---- */

function tableBody() {
    return document.getElementById('filelist');
}

// A row or a message instead of the entries (loading, a folder that cannot be listed).
function showTableMessage($row) {
    table.order = [];
    table.start = table.end = 0;
    $(tableBody()).empty().append($row);
}

// Shows `order` (indexes into `entries`). Unless `options.keepScroll`, the view goes back
// to the table's top; `options.show` names an entry to bring into view and mark.
function showEntries(entries, shown, pattern, options) {
    table.entries = entries;
    table.order = shown;
    table.pattern = pattern;
    table.changed = options.show || null;
    table.start = table.end = 0;
    var body = tableBody();
    if (!options.keepScroll) {
        var top = body.getBoundingClientRect().top;
        if (top < 0) {
            window.scrollTo(0, window.pageYOffset + top - $('#table thead').outerHeight());
        }
    }
    if (table.changed !== null) {
        scrollToEntry(table.changed);
    }
    drawRows(true);
}

// Scrolls the window, if need be, so that the row of the entry named `name` is in it.
function scrollToEntry(name) {
    var at = -1;
    for (var i = 0; i < table.order.length; i++) {
        if (String(table.entries[table.order[i]].name) === name) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        return;
    }
    var height = table.rowHeight || 40;
    var rowTop = tableBody().getBoundingClientRect().top + at * height;
    if (rowTop < 0 || rowTop + height > window.innerHeight) {
        window.scrollTo(0, window.pageYOffset + rowTop - window.innerHeight / 3);
    }
}

// The rows that the window shows now: [first, last).
function rowsInWindow(height) {
    var top = tableBody().getBoundingClientRect().top;
    var count = table.order.length;
    var first = Math.min(count, Math.max(0, Math.floor(-top / height)));
    var last = Math.min(count, Math.max(first, Math.ceil((window.innerHeight - top) / height)));
    return {first: first, last: last};
}

function drawRows(force) {
    table.pending = false;
    var count = table.order.length;
    if (!count) {
        if (force) {
            $(tableBody()).empty();
        }
        return;
    }
    var height = table.rowHeight || 40;
    var seen = rowsInWindow(height);
    var covered = table.end > table.start &&
        (seen.first - table.start >= ROWS_MARGIN || table.start === 0) &&
        (table.end - seen.last >= ROWS_MARGIN || table.end === count);
    if (covered && !force) {
        return;
    }
    table.start = Math.max(0, seen.first - ROWS_AROUND);
    table.end = Math.min(count, seen.last + ROWS_AROUND);
    var folder = listing.folder;
    var rows = document.createDocumentFragment();
    rows.appendChild(spacerRow(table.start * height));
    for (var i = table.start; i < table.end; i++) {
        var entry = table.entries[table.order[i]];
        var $row = renderFileRow(entry, folder, table.pattern);
        if (table.changed !== null && String(entry.name) === table.changed) {
            $row.addClass('changed');
        }
        rows.appendChild($row[0]);
    }
    rows.appendChild(spacerRow((count - table.end) * height));
    var body = tableBody();
    $(body).empty();
    body.appendChild(rows);
    if (!table.rowHeight) {
        measureRows();
    }
}

// The rows' height, measured on those made; the spacers and the window use it from then on.
function measureRows() {
    var rows = tableBody().querySelectorAll('tr.filerow');
    if (!rows.length) {
        return;
    }
    var first = rows[0].getBoundingClientRect();
    var last = rows[rows.length - 1].getBoundingClientRect();
    var height = (last.bottom - first.top) / rows.length;
    if (height > 0) {
        table.rowHeight = height;
        drawRows(true);
    }
}

// Draws on the next frame, once however many scroll events come before it.
function redrawSoon(force) {
    table.forced = table.forced || force === true;
    if (table.pending) {
        return;
    }
    table.pending = true;
    var draw = function () {
        var forced = table.forced;
        table.forced = false;
        drawRows(forced);
    };
    if (window.requestAnimationFrame) {
        window.requestAnimationFrame(draw);
    } else {
        setTimeout(draw, 16);
    }
}

function bindTableWindow() {
    $(window).on('scroll', function () {
        redrawSoon(false);
    }).on('resize', function () {
        // Rows wrap differently at another width: measure them again.
        table.rowHeight = 0;
        redrawSoon(true);
    });
}
