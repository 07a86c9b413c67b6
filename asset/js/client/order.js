/*
 * Sort and search work on the listing's entries, never on the table's rows: each entry
 * gets its sort keys once, and a search filters the entries with a pattern.
 */

// Folders sort before the files whose names begin above "." (letters and digits among them).
var DIR_SORT_PREFIX = '................';
var SEARCH_DELAY_MS = 150;

var order = {column: 0, direction: 'asc', text: '', timer: null};

// The entries' keys for one column, made when first sorted by it and kept with the entries:
// the text of each, and its value when it is a whole number (NaN when not), since a key
// compares as a number when both sides are one, else as text.
var columnKeys = {entries: null, columns: []};

function keysOf(entries, column) {
    if (columnKeys.entries !== entries) {
        columnKeys = {entries: entries, columns: []};
    }
    if (!columnKeys.columns[column]) {
        var texts = new Array(entries.length);
        var numbers = new Float64Array(entries.length);
        for (var i = 0; i < entries.length; i++) {
            var entry = entries[i];
            var dir = entry.dir === true;
            var text = column === 0 ? String(entry.name)
                     : column === 1 ? (dir ? '-1' : String(entry.size))
                     : String(entry.modified || '');
            if (dir && column !== 1) {
                text = DIR_SORT_PREFIX + text;
            }
            texts[i] = text;
            var first = text.charCodeAt(0);
            var numeric = (first === 45 || (first >= 48 && first <= 57)) && /^-?\d+$/.test(text);
            numbers[i] = numeric ? parseInt(text, 10) : NaN;
        }
        columnKeys.columns[column] = {texts: texts, numbers: numbers};
    }
    return columnKeys.columns[column];
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&');
}

function searchPattern() {
    return order.text === '' ? null : new RegExp(escapeRegExp(order.text), 'i');
}

// The entries to show, searched and sorted: indexes into the listing's entries.
function orderedEntries(entries, pattern) {
    var chosen = [];
    for (var i = 0; i < entries.length; i++) {
        if (!pattern || pattern.test(String(entries[i].name))) {
            chosen.push(i);
        }
    }
    var column = order.column;
    var sign = order.direction === 'desc' ? -1 : 1;
    var keys = keysOf(entries, column);
    var texts = keys.texts;
    var numbers = keys.numbers;
    chosen.sort(function (x, y) {
        var a = numbers[x];
        var b = numbers[y];
        var order = a === a && b === b ? a - b  // both whole numbers (NaN is not itself)
                  : texts[x] < texts[y] ? -1 : (texts[x] > texts[y] ? 1 : 0);
        return sign * order || x - y;
    });
    return chosen;
}

// Shows the listing as the search and the sort have it.
function showListing(options) {
    var pattern = searchPattern();
    renderBreadcrumbs(listing.folder, order.text);
    showEntries(listing.entries, orderedEntries(listing.entries, pattern), pattern, options || {});
    refreshSelection();
}

function setSortMarkers() {
    var $headers = $('#table thead th');
    $headers.removeClass('sort_asc sort_desc').removeAttr('aria-sort').find('.sort-marker').remove();
    var descending = order.direction === 'desc';
    $headers.eq(order.column).addClass(descending ? 'sort_desc' : 'sort_asc')
        .attr('aria-sort', descending ? 'descending' : 'ascending')
        .append($('<span class="glyphicon sort-marker" aria-hidden="true"></span>')
            .addClass(descending ? 'glyphicon-chevron-down' : 'glyphicon-chevron-up'));
}

function sortBy(column) {
    order.direction = order.column === column && order.direction === 'asc' ? 'desc' : 'asc';
    order.column = column;
    setSortMarkers();
    showListing({keepScroll: false});
}

// The column headers sort on a click, or on Enter or Space when reached with Tab.
function bindSorting() {
    $('#table thead th').each(function (column) {
        if (column > 2) {
            return;
        }
        $(this).attr({tabindex: '0', role: 'columnheader'}).on('click', function () {
            sortBy(column);
        }).on('keydown', function (e) {
            if (e.which === 13 || e.which === 32) {
                e.preventDefault();
                sortBy(column);
            }
        });
    });
    setSortMarkers();
}

function applySearch() {
    clearTimeout(order.timer);
    order.timer = null;
    var text = $('#searchText').val();
    if (text === order.text) {
        return;
    }
    order.text = text;
    showListing({keepScroll: false});
}

// The search box's text forgotten, without showing anything.
function clearSearch() {
    clearTimeout(order.timer);
    order.timer = null;
    order.text = '';
    $('#searchText').val('');
}

// Typing searches once it pauses; Enter and the button at once; Escape ends the search.
function bindSearch() {
    var $input = $('#searchText');
    $input.on('input', function () {
        clearTimeout(order.timer);
        order.timer = setTimeout(applySearch, SEARCH_DELAY_MS);
    }).on('keydown', function (e) {
        if (e.which === 13) {
            e.preventDefault();
            applySearch();
        } else if (e.which === 27 && $input.val() !== '') {
            e.preventDefault();
            $input.val('');
            applySearch();
        }
    });
    $('#btnSearch').on('click', applySearch);
}
